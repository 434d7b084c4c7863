// The shared library's dynamic symbol table as the host's loader sees it: exactly the mangled
// entry and the 4-byte flag are defined, no plain entry name exists, and liblog is needed. The
// testing build defines the same two and its path switch, which the module lacks. Neither holds
// the code of the tools' and the tests' hooks.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs `command` and returns its standard output; fails the test if it does not exit with 0.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

struct Symbol {
  std::string type;
  std::string name;
  unsigned long long size = 0;
};

// nm -D -S prints "value size type name", or "value type name" for a symbol without size, and
// "type name" for an undefined one.
std::vector<Symbol> dynamic_symbols(const char* options, const char* library = IOP_DB_LIBRARY) {
  std::vector<Symbol> symbols;
  std::istringstream lines(
      output_of(std::string(IOP_DB_NM) + " -D -S " + options + " '" + library + "'"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string field; fields >> field;) f.push_back(field);
    if (f.size() < 2) continue;
    Symbol s;
    s.name = f.back();
    s.type = f[f.size() - 2];
    if (f.size() == 4) s.size = std::stoull(f[1], nullptr, 16);
    symbols.push_back(s);
  }
  return symbols;
}

TEST(ModuleExports, DefinesOnlyTheEntryAndTheFlag) {
  std::set<std::string> names;
  for (const Symbol& s : dynamic_symbols("--defined-only")) {
    names.insert(s.name);
    if (s.name == "_Z20iop_db_get_interfacev") {
      EXPECT_EQ(s.type, "T");
    } else if (s.name == "iop_db_verbose") {
      EXPECT_TRUE(s.type == "B" || s.type == "D") << "iop_db_verbose has type " << s.type;
      EXPECT_EQ(s.size, 4u);
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{"_Z20iop_db_get_interfacev", "iop_db_verbose"}));
}

TEST(ModuleExports, TestingBuildAddsOnlyThePathSwitch) {
  std::set<std::string> names;
  for (const Symbol& s : dynamic_symbols("--defined-only", IOP_DB_TESTING_LIBRARY)) {
    names.insert(s.name);
    if (s.name == "iop_db_testing_set_paths") {
      EXPECT_EQ(s.type, "T");
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{"_Z20iop_db_get_interfacev", "iop_db_verbose",
                                          "iop_db_testing_set_paths"}));
}

TEST(ModuleExports, ModuleLacksThePathSwitch) {
  for (const Symbol& s : dynamic_symbols("")) EXPECT_NE(s.name, "iop_db_testing_set_paths");
  void* library = dlopen(IOP_DB_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_EQ(dlsym(library, "iop_db_testing_set_paths"), nullptr);
  EXPECT_NE(dlsym(library, "_Z20iop_db_get_interfacev"), nullptr);
  dlclose(library);
}

// The hooks of the tools and the white-box tests are in neither library, not even as local
// symbols: their code is not linked in. That includes the observed scan, an instance of the scan
// loop beside the module's own. The full symbol table of the build tree's unstripped libraries is
// read, and it must show the store's own open, so that a stripped library cannot pass for one
// without hooks; the hooks' library must show every hook, so that a renamed hook cannot pass for
// one left out.
TEST(ModuleExports, HoldsNoHookOfTheToolsOrTheTests) {
  const char* const hooks[] = {"iop_db::reset_store(",           "iop_db::inspect_store(",
                               "iop_db::answer_with_scan(",      "iop_db::copy_loaded_text",
                               "iop_db::db_open_path(",          "iop_db::answer_observed(",
                               "iop_db::execute_observed_query("};
  const std::string in_hooks =
      output_of(std::string(IOP_DB_NM) + " -C --defined-only '" IOP_DB_HOOKS_LIBRARY "'");
  for (const char* hook : hooks)
    EXPECT_NE(in_hooks.find(hook), std::string::npos) << IOP_DB_HOOKS_LIBRARY << " lacks " << hook;
  for (const char* library : {IOP_DB_LIBRARY, IOP_DB_TESTING_LIBRARY}) {
    const std::string symbols = output_of(std::string(IOP_DB_NM) + " -C '" + library + "'");
    EXPECT_NE(symbols.find("iop_db::open_store("), std::string::npos) << library;
    EXPECT_NE(symbols.find("iop_db::execute_query("), std::string::npos) << library;
    for (const char* hook : hooks)
      EXPECT_EQ(symbols.find(hook), std::string::npos) << library << " holds " << hook;
    // Demangled, the instance is "iop_db::scan_loop::(anonymous namespace)::scan<true>(...)".
    EXPECT_EQ(symbols.find("scan<true>("), std::string::npos) << library;
  }
}

TEST(ModuleExports, NoPlainEntryName) {
  const std::vector<Symbol> all = dynamic_symbols("");
  EXPECT_FALSE(all.empty());
  for (const Symbol& s : all) EXPECT_NE(s.name, "iop_db_get_interface");
}

TEST(ModuleExports, NeedsLiblog) {
  std::istringstream lines(output_of(std::string(IOP_DB_READELF) + " -d '" + IOP_DB_LIBRARY + "'"));
  std::vector<std::string> needed;
  for (std::string line; std::getline(lines, line);) {
    const size_t open = line.find("(NEEDED)");
    const size_t name = line.find('[');
    if (open == std::string::npos || name == std::string::npos) continue;
    needed.push_back(line.substr(name + 1, line.find(']', name) - name - 1));
  }
  bool liblog = false;
  for (const std::string& n : needed) liblog = liblog || n.rfind("liblog.so", 0) == 0;
  EXPECT_TRUE(liblog) << "NEEDED: " << ::testing::PrintToString(needed);
}

}  // namespace
