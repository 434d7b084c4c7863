// Any bytes as one line, cut at their first NUL as a scan would hand them over. The parser must
// return 0 or 1, leave a comment line's record alone, write nothing but NULs (and spaces for
// quotes) and only inside the line, and yield texts that lie inside the line in line order. With
// and without tracing it must give the same record, and so must the line index's parse, which may
// read past the line's NUL and reports where each text ends and whether an error would be written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_log.h"
#include "iop_db.h"
#include "text/kvp.h"
#include "text/line_parser.h"

namespace {

struct Parse {
  std::vector<char> buffer;
  iop_db::t_kvp record;
  int result;
  bool wrote_error;
};

Parse parse(const uint8_t* data, size_t size, int32_t verbose) {
  Parse p;
  p.buffer.assign(data, data + size);
  p.buffer.push_back('\0');
  memset(&p.record, 0xA5, sizeof p.record);
  std::vector<std::string> messages;
  log_sink = &messages;
  iop_db_verbose = verbose;
  p.result = iop_db::evaluate_line(p.buffer.data(), &p.record);
  iop_db_verbose = 0;
  log_sink = nullptr;
  p.wrote_error = false;
  for (const std::string& message : messages) p.wrote_error |= message[0] == '6';
  return p;
}

// The index's parse, with padding that would mean something inside a token.
Parse parse_padded(const uint8_t* data, size_t size, iop_db::PieceEnds* ends) {
  Parse p;
  p.buffer.assign(data, data + size);
  p.buffer.push_back('\0');
  const size_t readable = p.buffer.size() + iop_db::kParsePadding;
  for (size_t i = 0; i < iop_db::kParsePadding; ++i) p.buffer.push_back("= \"\r"[i % 4]);
  memset(&p.record, 0xA5, sizeof p.record);
  p.result = iop_db::parse_padded_line(p.buffer.data(), readable, &p.record, &p.wrote_error, ends);
  p.buffer.resize(size + 1);
  return p;
}

// The record's texts in line order: id, then each key and its value.
std::vector<const char*> texts_of(const iop_db::t_kvp& r) {
  std::vector<const char*> texts{r.id};
  for (int i = 0; i < r.nbr_kvp; ++i) {
    texts.push_back(r.key[i]);
    texts.push_back(r.value[i]);
  }
  return texts;
}

void check(const Parse& p, const uint8_t* data, size_t size) {
  const char* line = p.buffer.data();
  const size_t length = strnlen(reinterpret_cast<const char*>(data), size);
  if (p.result != 0 && p.result != 1) abort();

  for (size_t i = 0; i < size; ++i) {
    const char before = static_cast<char>(data[i]);
    const char after = line[i];
    if (after == before) continue;
    if (i >= length) abort();  // past the line's NUL
    if (after != '\0' && !(before == '"' && after == ' ')) abort();
  }

  iop_db::t_kvp untouched;
  memset(&untouched, 0xA5, sizeof untouched);
  if (length > 0 && (line[0] == '#' || line[0] == '-' || line[0] == '/')) {
    if (p.result != 0 || memcmp(&p.record, &untouched, sizeof untouched) != 0) abort();
    return;
  }
  if (p.result == 0) return;

  const iop_db::t_kvp& r = p.record;
  if (r.nbr_kvp < 0 || r.nbr_kvp > MAX_KVP) abort();
  if (r.id[0] == '\0' || strchr(r.id, ' ') != nullptr) abort();
  const char* previous_end = nullptr;
  for (const char* text : texts_of(r)) {
    if (text < line || text > line + length) abort();
    if (previous_end != nullptr && text <= previous_end) abort();
    previous_end = text + strlen(text);
    if (text != r.id && (strchr(text, '"') != nullptr || strchr(text, ' ') != nullptr)) abort();
  }
}

bool same(const Parse& a, const Parse& b) {
  if (a.result != b.result || a.buffer != b.buffer) return false;
  if (a.result == 0) return true;
  const std::vector<const char*> ta = texts_of(a.record);
  const std::vector<const char*> tb = texts_of(b.record);
  if (ta.size() != tb.size()) return false;
  for (size_t i = 0; i < ta.size(); ++i)
    if (ta[i] - a.buffer.data() != tb[i] - b.buffer.data()) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  discard_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Parse quiet = parse(data, size, 0);
  check(quiet, data, size);
  const Parse traced = parse(data, size, 1);
  if (!same(quiet, traced)) abort();
  iop_db::PieceEnds ends;
  const Parse padded = parse_padded(data, size, &ends);
  if (!same(quiet, padded) || padded.wrote_error != quiet.wrote_error) abort();
  if (padded.result == 1) {
    const iop_db::t_kvp& r = padded.record;
    if (ends.id != r.id + strlen(r.id)) abort();
    for (int i = 0; i < r.nbr_kvp; ++i)
      if (ends.key[i] != r.key[i] + strlen(r.key[i]) ||
          ends.value[i] != r.value[i] + strlen(r.value[i]))
        abort();
  }
  return 0;
}
