// iop-db check: the linter for database authors. Reports what the module would reject, cut short
// or read otherwise than meant, as a compiler reports, as JSON for pipelines or as SARIF for code
// review; with --fix it makes the fixes that its proof shows to keep every answer.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/display_text.h"
#include "base/exit_status.h"
#include "base/query_args.h"
#include "check/check_command.h"
#include "check/database_lint.h"
#include "check/finding_output.h"
#include "check/fix_proof.h"
#include "check/fix_rounds.h"
#include "check/scratch_file.h"
#include "check/text_patch.h"
#include "database/loaded_database.h"
#include "proof/witness_report.h"

namespace iop_db_tool {

namespace {

const char kUsage[] =
    "usage: iop-db check [--strict] [--format=text|json|sarif]\n"
    "                    [--fix [--unsafe] [--dry-run|--diff]] FILE...\n"
    "\n"
    "Checks exception databases as the module reads them and reports each finding as\n"
    "FILE:LINE:COLUMN: error|warning|note: message [rule], with the line and a caret under\n"
    "the token (lines and columns count from 1, columns in characters). Findings are\n"
    "written as they are found. Colour is used only on a terminal. FILE - is the standard\n"
    "input.\n"
    "\n"
    "  --strict         exit with status 1 on warnings too\n"
    "  --format=json    print a JSON array, one object per finding, with the members file,\n"
    "                   line, column, severity, rule and message; the summary goes to stderr\n"
    "  --format=sarif   print a SARIF 2.1.0 log for code-review systems, with the fixes of\n"
    "                   the findings that have one; the summary goes to stderr\n"
    "  --fix            make every safe fix and rewrite the file in one rename (a symbolic\n"
    "                   link followed to the file, its mode, owner and group kept; a file\n"
    "                   with more than one hard link, or that changed during the run, is\n"
    "                   refused), then report the findings that remain. A fix is safe when\n"
    "                   the proof of diff shows that the fixed file answers every query as\n"
    "                   the file did, unsafe when the module answers a witness query\n"
    "                   differently (shown as diff shows it); one whose effect cannot be\n"
    "                   decided within the bound is never made. A file without a fix to make\n"
    "                   is not written. With FILE - the fixed text goes to stdout. Fixes are\n"
    "                   placed in the file as it was, the findings left in the text written\n"
    "                   (with --dry-run, in the file as it was).\n"
    "  --unsafe         with --fix, make the unsafe fixes too\n"
    "  --dry-run, --diff  with --fix, write nothing: print a unified diff of the fixes on\n"
    "                   stdout for patch -p1 or git apply, the rest on stderr. Files are\n"
    "                   named from the current directory (from the one that holds them all,\n"
    "                   named on stderr, where one lies outside it), quoted as git quotes\n"
    "                   them. A change that cannot be shown as text (a NUL byte) is given as\n"
    "                   \"Binary files a/NAME and b/NAME differ\", and the exit status is 2.\n"
    "                   As stdout holds the diff (or, with FILE -, the fixed text), the\n"
    "                   findings are then in text only\n"
    "\n"
    "Each rule below names the fix it has and whether that fix, as a rule, keeps the\n"
    "answers: the label that --fix prints is the one proven for the file.\n"
    "\n";
const char kErrors[] =
    "Errors: text that the module rejects or drops (the file, a line, or part of one).\n";
const char kWarnings[] =
    "Warnings: text that the module reads in full, but otherwise than it looks, or\n"
    "that a cut download or a debugging leftover leaves behind.\n";
const char kNotes[] =
    "Notes: text that the module reads as it looks, but that a fix tidies away; notes\n"
    "never change the exit status.\n";
const char kExitStatus[] =
    "\n"
    "Exit status: 0 clean, 1 any error (with --strict: any warning) left, 2 usage error, a\n"
    "file that cannot be read or is no regular file, a fixed file that cannot be written\n"
    "(the file is then left as it was and no fix is told as made), a diff that cannot be\n"
    "shown as text, or output that cannot be written.\n";

}  // namespace

// The rules come from the linter's own table, errors first, each under its severity.
const char* check_help() {
  static const std::string help = [] {
    std::string text = kUsage;
    for (const Severity severity : {Severity::kError, Severity::kWarning, Severity::kNote}) {
      text += severity == Severity::kError     ? kErrors
              : severity == Severity::kWarning ? kWarnings
                                               : kNotes;
      for (const Rule& rule : lint_rules()) {
        if (rule.severity != severity) continue;
        char line[200];
        const char* fix = fix_class_name(rule.fix);
        snprintf(line, sizeof line, "  %-20s %s%s%s%s\n", rule.id, rule.summary,
                 fix ? " [fix: " : "", fix ? fix : "", fix ? "]" : "");
        text += line;
      }
    }
    return text + kExitStatus;
  }();
  return help.c_str();
}

namespace {

int usage(const char* problem) {
  return usage_error("check", problem, check_help());
}

struct Options {
  bool strict = false;
  Format format = Format::kText;
  bool fix = false;
  bool unsafe = false;
  bool dry_run = false;
};

class CheckRun {
 public:
  // `from_stdin`: a FILE is "-".
  CheckRun(const Options& options, bool from_stdin)
      : options_(options),
        quiet_stdout_(options.fix && (options.dry_run || from_stdin)),
        findings_out_(quiet_stdout_ ? stderr : stdout),
        output_(findings_out_, options.format, isatty(fileno(findings_out_))) {}

  int run(const std::vector<const char*>& files);

 private:
  void check_file(const char* file);
  // Lints the open file (or fixes it); false, with `problem` saying why, when it could not be
  // read.
  bool lint(const char* file, int fd, int64_t size, std::string* problem);
  bool fix(const char* file, int fd, int64_t size, std::string* problem);
  // `on_disk_fixed`: the file on disk is the fixed text once the run is over.
  void report_fix(const char* file, const FoundFix& f, const Proof& proof, bool made,
                  bool on_disk_fixed);
  void report_not_tried(const char* file, const FoundFix& f, const char* why);
  void tell_fixes(bool written);
  void show_diff(const char* file, std::string_view original, std::string_view text);
  // Where the lines on the fixes of `file` go until it is known whether it is written.
  FILE* fix_lines(const char* file) {
    return !options_.dry_run && strcmp(file, "-") != 0 ? held_fixes_.file() : fixes_out();
  }
  void report(const char* file, const Finding& f) {
    output_.write(file, f);
    ++(f.severity() == Severity::kError     ? errors_
       : f.severity() == Severity::kWarning ? warnings_
                                            : notes_);
  }
  // Where the lines on the fixes go: not into a fixed text, a diff or a JSON or SARIF log.
  FILE* fixes_out() const {
    return quiet_stdout_ || options_.format != Format::kText ? stderr : stdout;
  }

  const Options options_;
  bool quiet_stdout_;  // stdout carries the fixed text or the diff
  FILE* findings_out_;
  FindingOutput output_;
  size_t errors_ = 0, warnings_ = 0, notes_ = 0, checked_ = 0;
  bool unreadable_ = false;
  bool unwritten_ = false;
  std::optional<DiffNames> diff_names_;  // with --dry-run
  HeldText held_fixes_;                  // what is told of the fixes of a file to be written
};

bool CheckRun::lint(const char* file, int fd, int64_t size, std::string* problem) {
  return lint_database(
      fd, size, [&](const Finding& f) { report(file, f); }, problem);
}

// A fix is told as made only once the text that holds it went out: until the file is written,
// or known not to be, what is told of its fixes is held, the state of each fix made marked.
void CheckRun::report_fix(const char* file, const FoundFix& f, const Proof& proof, bool made,
                          bool on_disk_fixed) {
  FILE* out = fix_lines(file);
  std::string state;
  if (proof.label == Label::kUndecided)
    state = "not fixed (undecided: " + proof.undecided + ")";
  else if (made)
    state = std::string(options_.dry_run ? "would fix" : "fixed") + " (" + label_name(proof.label) +
            ")";
  else
    state = "not fixed (unsafe: --unsafe makes it)";
  fprintf(out, "%s:%d:%zu: ", file, f.line, f.column);
  if (made && out != fixes_out()) held_fixes_.mark(state.size(), static_cast<uint8_t>(proof.label));
  fprintf(out, "%s: %s [%s]\n", state.c_str(), f.fix.what.c_str(), f.rule->id);
  // The command of a witness asks FILE as it is on disk once the run is over.
  const std::string as_was = std::string(file) + " as it was";
  const std::string as_fixed = std::string(file) + " as fixed";
  const WitnessSide before{on_disk_fixed ? as_was.c_str() : file, file};
  const WitnessSide after{on_disk_fixed ? file : as_fixed.c_str(), file};
  for (const IdWitness& w : proof.witnesses) print_witness(out, before, after, w.id, w.witness);
  if (made && proof.label == Label::kUnsafe && proof.witnesses.empty())
    fprintf(out,
            "  no witness between %s and %s: what it changed is the text that earlier fixes "
            "left\n",
            before.label, after.label);
}

void CheckRun::report_not_tried(const char* file, const FoundFix& f, const char* why) {
  fprintf(fix_lines(file), "%s:%d:%zu: not tried (%s): %s [%s]\n", file, f.line, f.column, why,
          f.fix.what.c_str(), f.rule->id);
}

void CheckRun::tell_fixes(bool written) {
  std::string unwritten[3];
  for (const Label label : {Label::kSafe, Label::kUnsafe})
    unwritten[static_cast<int>(label)] =
        std::string("not fixed (") + label_name(label) + ": the file was not written)";
  if (!held_fixes_.release(fixes_out(), written ? nullptr : unwritten)) {
    fprintf(stderr, "iop-db check: cannot read back what was told of the fixes\n");
    unwritten_ = true;
  }
}

// The rounds run first; only once the file is written, or known not to be, is it told which
// fixes were made, and the findings left are reported in the text that the author is given.
bool CheckRun::fix(const char* file, int fd, int64_t size, std::string* problem) {
  // What is told of the fixes of a file to be written waits for the write.
  if (!options_.dry_run && strcmp(file, "-") != 0 && !held_fixes_.open(problem)) return false;
  FixChoice choice;
  choice.unsafe = options_.unsafe;
  choice.decided = [&](const FoundFix& f, const Proof& proof, bool made) {
    report_fix(file, f, proof, made, false);
  };
  choice.not_tried = [&](const FoundFix& f, const char* why) { report_not_tried(file, f, why); };
  FixedText fixed;
  if (!fix_in_rounds(fd, size, choice, &fixed, problem)) return false;
  if (!fixed.problem.empty())
    fprintf(stderr, "iop-db check: %s: %s\n", file, fixed.problem.c_str());
  const std::string& original = fixed.original;
  std::string& text = fixed.text;
  const bool from_stdin = strcmp(file, "-") == 0;
  // The findings left name the text that the author is given: the fixed one where it went out,
  // the file as it was where it did not.
  bool written = from_stdin || options_.dry_run;
  if (text != original && !options_.dry_run && !from_stdin) {
    std::string unwritten;
    written = replace_file(file, original, text, &unwritten);
    if (!written) {
      fprintf(stderr, "iop-db check: cannot write %s: %s; the file is left as it was\n", file,
              unwritten.c_str());
      unwritten_ = true;
    }
  }
  for (const auto& [f, proof] : fixed.unsafe_made)
    report_fix(file, f, proof, true, written && !from_stdin && !options_.dry_run);
  tell_fixes(written);
  const auto report_left = [&](const Finding& f) {
    report(file, written && !options_.dry_run ? f : fixed.origin.placed(f));
  };
  if (fixed.left.whole) {
    for (const Finding& f : fixed.left.findings) report_left(f);
  } else if (lseek(fixed.fd_left, 0, SEEK_SET) != 0) {
    return *problem = strerror(errno), false;
  } else if (!lint_database(fixed.fd_left, fixed.size_left, report_left, problem)) {
    return false;
  }
  if (text != original && options_.dry_run) show_diff(file, original, text);
  if (from_stdin && !options_.dry_run) {
    if (text.empty() && original.empty() && !read_text(fd, size, &text))
      return *problem = strerror(EIO), false;
    fwrite(text.data(), 1, text.size(), stdout);
  }
  const size_t made = written ? fixed.made : 0;
  const std::string untried =
      fixed.not_tried > 0 ? ", " + std::to_string(fixed.not_tried) + " not tried" : std::string();
  fprintf(fixes_out(), "%s: %zu %s %s, %zu unsafe not made, %zu undecided%s\n", file, made,
          made == 1 ? "fix" : "fixes", options_.dry_run ? "to make" : "made", fixed.left_unsafe,
          fixed.undecided, untried.c_str());
  return true;
}

void CheckRun::show_diff(const char* file, std::string_view original, std::string_view text) {
  const FileDiff diff = unified_diff(diff_names_->name_of(file), original, text);
  fwrite(diff.text.data(), 1, diff.text.size(), stdout);
  if (!diff.binary) return;
  fprintf(stderr,
          "iop-db check: %s: the change cannot be shown as text: a NUL byte, which no line of a "
          "patch carries; the diff says only that the file differs\n",
          file);
  unwritten_ = true;
}

void CheckRun::check_file(const char* file) {
  std::optional<ScratchFile> input;
  const char* path = file;
  if (strcmp(file, "-") == 0) {
    // The standard input is kept in a file, which the shadowed-line check reads again.
    std::string problem;
    input.emplace();
    if (!input->create_from(STDIN_FILENO, &problem)) {
      fprintf(stderr, "iop-db check: cannot read %s: %s\n", file, problem.c_str());
      output_.unreadable(file, problem);
      unreadable_ = true;
      return;
    }
    path = input->path();
  }
  Descriptor fd;
  int64_t size;
  std::string reason;
  const FileCheck opened = open_database(path, &fd, &size, &reason);
  bool read = opened == FileCheck::kRegular || opened == FileCheck::kTooLarge;
  std::string why;  // the file could not be read, or not whole
  if (opened == FileCheck::kCannotOpen) why = reason;
  if (opened == FileCheck::kNotRegular) why = reason + ": the module loads only regular files";
  if (opened == FileCheck::kTooLarge)
    lint_too_large(reason, [&](const Finding& f) { report(file, f); });
  if (opened == FileCheck::kRegular)
    read = options_.fix ? fix(file, fd.get(), size, &why) : lint(file, fd.get(), size, &why);
  if (!read && options_.fix) tell_fixes(false);  // a fix left for a file not written
  if (read) ++checked_;
  if (!read) {
    // Findings already written stay; the reader learns where the file stopped.
    fflush(findings_out_);
    fprintf(stderr, "iop-db check: cannot read %s: %s\n", file, why.c_str());
    output_.unreadable(file, why);
    unreadable_ = true;
  }
}

int CheckRun::run(const std::vector<const char*>& files) {
  if (options_.dry_run) {
    diff_names_.emplace(files);
    if (!diff_names_->base().empty())
      fprintf(stderr,
              "iop-db check: the diff names the files from %s, which holds them all; apply it "
              "there\n",
              diff_names_->base().c_str());
  }
  output_.begin();
  for (const char* file : files) check_file(file);
  output_.end();
  if (options_.format == Format::kText) fflush(findings_out_);
  const std::string notes = notes_ > 0 ? ", " + count_of(notes_, "note") : "";
  fprintf(options_.format == Format::kText ? findings_out_ : stderr, "%s, %s%s in %s\n",
          count_of(errors_, "error").c_str(), count_of(warnings_, "warning").c_str(), notes.c_str(),
          count_of(checked_, "file").c_str());

  if (unreadable_ || unwritten_) return kExitUsage;
  return errors_ > 0 || (options_.strict && warnings_ > 0) ? kExitFindings : kExitClean;
}

}  // namespace

int check_command(int argc, char** argv) {
  Options options;
  std::vector<const char*> files;
  std::string problem;
  const ParseOutcome outcome = parse_options(
      argc, argv,
      [&](std::string_view arg) {
        if (arg == "--strict")
          options.strict = true;
        else if (arg == "--format=text")
          options.format = Format::kText;
        else if (arg == "--format=json")
          options.format = Format::kJson;
        else if (arg == "--format=sarif")
          options.format = Format::kSarif;
        else if (arg == "--fix")
          options.fix = true;
        else if (arg == "--unsafe")
          options.unsafe = true;
        else if (arg == "--dry-run" || arg == "--diff")
          options.dry_run = true;
        else
          return false;
        return true;
      },
      &files, &problem);
  if (outcome == ParseOutcome::kHelp) return fputs(check_help(), stdout), kExitClean;
  if (outcome == ParseOutcome::kUsage) return usage(problem.c_str());
  if (files.empty()) return usage("needs at least one FILE");
  if ((options.unsafe || options.dry_run) && !options.fix)
    return usage("--unsafe, --dry-run and --diff go with --fix");
  const bool from_stdin = std::any_of(files.begin(), files.end(),
                                      [](const char* file) { return strcmp(file, "-") == 0; });
  // The diff or the fixed text takes stdout; a JSON or SARIF document on stderr would be cut by
  // the lines about the fixes.
  if (options.fix && (options.dry_run || from_stdin) && options.format != Format::kText)
    return usage(
        "--format=json and --format=sarif need stdout, which --fix gives to the diff "
        "with --dry-run and to the fixed text with FILE -");
  return CheckRun(options, from_stdin).run(files);
}

}  // namespace iop_db_tool
