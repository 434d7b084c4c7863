// The shared library driven as the host stack drives it: loaded with dlopen, entry and flag
// resolved with dlsym, every operation reached through the record, against the module's fixed
// database paths. Each scenario runs in a child process that loads a fresh instance of the
// library (the switch to the system database lasts for an instance) and, where it touches files,
// first enters the private paths, with tmpfs on /data/misc/quillmere and /etc/bluetooth: the
// real /data and /etc are never touched.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "iop_db.h"
#include "log_capture.h"
#include "private_paths.h"
#include "store_fixture.h"

namespace {

using iop_db_test::debug;
using iop_db_test::error;
using iop_db_test::kNotWritten;
using iop_db_test::LogCapture;
using iop_db_test::LogMessage;
using iop_db_test::write_file;

// The path db_open loads from in a fresh instance. Once db_set_file_open_error has been called,
// the next load reads kSystem instead, and that lasts as long as the instance does.
constexpr const char* kDownloadable = "/data/misc/quillmere/downloadable_bt.db";
constexpr const char* kSystem = "/etc/bluetooth/iop_bt.db";
// Exit status by which a child reports that the private paths could not be set up. It must differ
// from 0 and 1, which child() uses for a passed and a failed scenario.
constexpr int kSkipStatus = 77;

// What load_module resolves for a scenario. The library is left loaded until the child exits, so
// these pointers stay valid for the whole scenario.
struct Module {
  const t_db_interface* (*entry)();
  int32_t* verbose;
  const t_db_interface* db;
};

// Fills `m` and returns true, or records a test failure and returns false, in which case the
// scenario must not run because `m` may be only partly filled.
bool load_module(Module* m) {
  // A process that inherited a loaded instance would carry that instance's state into the
  // scenario.
  if (dlopen(IOP_DB_LIBRARY, RTLD_NOW | RTLD_NOLOAD) != nullptr) {
    ADD_FAILURE() << "the library was already loaded: not a fresh instance";
    return false;
  }
  // RTLD_NOW binds undefined functions during the load, so an unresolved one fails here with a
  // dlerror text and not at some later call.
  void* library = dlopen(IOP_DB_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    ADD_FAILURE() << "dlopen: " << dlerror();
    return false;
  }
  // dlsym looks up the literal symbol name, so the C++ mangled form is needed: 20 is the length of
  // iop_db_get_interface and the final v stands for an empty parameter list.
  m->entry =
      reinterpret_cast<const t_db_interface* (*)()>(dlsym(library, "_Z20iop_db_get_interfacev"));
  m->verbose = static_cast<int32_t*>(dlsym(library, "iop_db_verbose"));
  // Both symbols are checked before the entry is called below, since calling through a null entry
  // would crash the child and hide which lookup failed.
  if (m->entry == nullptr || m->verbose == nullptr) {
    ADD_FAILURE() << "dlsym found entry " << reinterpret_cast<void*>(m->entry) << ", flag "
                  << m->verbose;
    return false;
  }
  m->db = m->entry();
  return true;
}

// A path that cannot be examined counts as not being on tmpfs, so a missing directory stops the
// scenario just as a real one does.
bool on_tmpfs(const char* path) {
  struct statfs fs;
  return statfs(path, &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

using Scenario = void (*)(const Module&);

// Body of the forked process; it ends in _exit on every path, so the child never goes on to run
// the rest of the parent's test program. `report` is the pipe's write end and carries text only
// when the scenario is skipped.
[[noreturn]] void child(int report, bool private_paths, Scenario scenario) {
  if (private_paths) {
    // This has to come before the library is loaded and the directories are checked, because both
    // must see the private mounts. An empty string means success; otherwise it is the reason,
    // which the parent shows in its skip message.
    const std::string why = iop_db_test::enter_private_paths();
    if (!why.empty()) {
      (void)!write(report, why.data(), why.size());
      _exit(kSkipStatus);
    }
  }
  Module m{};
  // No scenario writes a file unless the database directories are the private ones.
  if (private_paths && (!on_tmpfs("/data/misc/quillmere") || !on_tmpfs("/etc/bluetooth")))
    ADD_FAILURE() << "the database directories are not the private tmpfs";
  else if (load_module(&m))
    scenario(m);
  // _exit does not flush stdio, so without this the failure messages still buffered for stdout
  // would be lost.
  fflush(stdout);
  // The child works on its own copy of the running test, so failures recorded there do not reach
  // the parent. The exit status is what carries the verdict across.
  _exit(::testing::Test::HasFailure() ? 1 : 0);
}

// Runs `scenario` in a child process; its failures are printed there and fail this test.
void run_in_child(bool private_paths, Scenario scenario) {
  // The parent reads the pipe to its end, reaps the child and then turns its exit status into a
  // skip, a failure or a pass.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  // Output still buffered at the fork would exist in both processes and be printed twice, since
  // the child flushes stdout before it exits.
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0) << strerror(errno);
  if (pid == 0) {
    close(fds[0]);
    child(fds[1], private_paths, scenario);
  }
  // The parent has to drop its own write end, or the read loop below would never see end of file.
  close(fds[1]);
  std::string why;
  char buffer[256];
  // The child keeps its write end open until it exits, so this loop lasts as long as the scenario,
  // even when no text is sent.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) why.append(buffer, n);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Tested before the general status checks, because 77 would otherwise be reported as a failed
  // scenario.
  if (WIFEXITED(status) && WEXITSTATUS(status) == kSkipStatus)
    GTEST_SKIP() << "needs a private mount namespace for the fixed paths: " << why;
  // A crash or an expired alarm ends up here: a child stopped by the alarm(10) of null_arguments
  // is reported with the number of SIGALRM.
  ASSERT_TRUE(WIFEXITED(status)) << "the scenario died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the scenario failed in its child process (see above)";
}

// The messages of a first load from a file without the verbose switch. Once the text is read, the
// load itself queries for the switch; result 1 is DB_RESULT_NO_MATCH. `bytes` is the file's full
// size, newline included: "SYS A=1\n" gives 8.
std::vector<LogMessage> load_messages(const char* path, size_t bytes) {
  return {debug(std::string("db_open: file ") + path),
          debug("db_open: read " + std::to_string(bytes) + " bytes onto local cache"),
          debug("db_query: id __IOPFLAGS :: key __KEY_ENABLE_VERBOSE, value 1"),
          debug("db_query: result 1")};
}

// Runs a one-pair query that is expected to succeed and returns its result. The result starts as
// kNotWritten, so a call that leaves it alone cannot be mistaken for an answer.
uint16_t query(const Module& m, const char* id, const char* key, const char* value) {
  uint16_t result = kNotWritten;
  EXPECT_EQ(m.db->db_query(0, 0, id, key, value, &result), DB_STATUS_OK);
  return result;
}

// Reads the record by byte offset and not through the struct in iop_db.h, so the binary layout is
// checked on its own: size at 0, two words at 8, type at 16, nine operations from 24 and three
// null slots from 96, ending at 120.
void check_record(const Module& m) {
  const t_db_interface* record = m.entry();
  // Repeated calls must hand out the same record, so a host may keep the pointer or ask again.
  EXPECT_EQ(m.entry(), record);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(record) % 8, 0u);
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(record);
  uint64_t size;
  uint32_t words[2];
  const char* type;
  memcpy(&size, raw, 8);
  memcpy(words, raw + 8, 8);
  memcpy(&type, raw + 16, 8);
  EXPECT_EQ(size, 120u);
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 1u);
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type, "TYPE_BLUETOOTH");

  // Nine distinct operations, all inside the library, then three null slots.
  Dl_info entry_info;
  // dli_fbase is the address at which the library is mapped. The slots and the flag are compared
  // with it to show that they belong to this library and not to another one.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(m.entry), &entry_info), 0);
  std::set<void*> slots;
  // Offsets 24 to 88 in steps of 8 give (96 - 24) / 8 = 9 slots.
  for (size_t offset = 24; offset < 96; offset += 8) {
    void* slot;
    memcpy(&slot, raw + offset, 8);
    Dl_info info;
    ASSERT_NE(slot, nullptr) << "slot at " << offset;
    ASSERT_NE(dladdr(slot, &info), 0) << "slot at " << offset;
    EXPECT_EQ(info.dli_fbase, entry_info.dli_fbase) << "slot at " << offset;
    slots.insert(slot);
  }
  // The set drops repeated addresses, so a count of nine also proves that no two slots share a
  // function.
  EXPECT_EQ(slots.size(), 9u);
  for (size_t offset = 96; offset < 120; offset += 8) {
    void* slot;
    memcpy(&slot, raw + offset, 8);
    EXPECT_EQ(slot, nullptr) << "slot at " << offset;
  }

  // The flag: a 4-byte data object of the library, 0 at load.
  EXPECT_EQ(*m.verbose, 0);
  Dl_info info;
  ElfW(Sym)* symbol = nullptr;
  // RTLD_DL_SYMENT makes dladdr1 return the symbol table entry as well, which is where the flag's
  // size and object type are read from.
  ASSERT_NE(dladdr1(m.verbose, &info, reinterpret_cast<void**>(&symbol), RTLD_DL_SYMENT), 0);
  ASSERT_NE(symbol, nullptr);
  EXPECT_EQ(info.dli_fbase, entry_info.dli_fbase);
  EXPECT_EQ(symbol->st_size, 4u);
  EXPECT_EQ(ELF64_ST_TYPE(symbol->st_info), STT_OBJECT);
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "iop_db_get_interface"), nullptr);

  // Nothing is open at load; the operations answer through the record.
  LogCapture log;
  // A query before any open fails without writing its result and without logging, unlike a null
  // argument, which logs an error.
  uint16_t result = kNotWritten;
  EXPECT_EQ(m.db->db_query(0, 0, "Q", "K", "V", &result), DB_STATUS_FAIL);
  EXPECT_EQ(result, kNotWritten);
  EXPECT_TRUE(log.take().empty());
}

// Only the system file exists, so the first open fails with ENOENT. The module does not fall back
// by itself: the host has to report the error before an open turns to the system database.
void missing_downloadable_then_system(const Module& m) {
  ASSERT_TRUE(write_file(kSystem, "SYS A=1\n")) << kSystem << ": " << strerror(errno);
  LogCapture log;
  uint64_t handle = 42;
  EXPECT_EQ(m.db->db_open(&handle), DB_STATUS_FAIL);
  // A failed open leaves the caller's handle as it was; 42 is just a recognizable starting value.
  EXPECT_EQ(handle, 42u);
  EXPECT_EQ(log.take(),
            (std::vector<LogMessage>{debug(std::string("db_open: file ") + kDownloadable),
                                     error(std::string("db_open: failed to open db file errno: (") +
                                           strerror(ENOENT) + ")")}));
  // The failed open also leaves no database behind, so a query for a line that is in the system
  // file still fails.
  uint16_t result = kNotWritten;
  EXPECT_EQ(m.db->db_query(0, 0, "SYS", "A", "1", &result), DB_STATUS_FAIL);
  EXPECT_EQ(result, kNotWritten);

  // The argument is not read, so null is accepted here, and the call only records the switch; no
  // file is opened until the next db_open.
  EXPECT_EQ(m.db->db_set_file_open_error(nullptr), DB_STATUS_OK);
  EXPECT_EQ(log.take(),
            (std::vector<LogMessage>{debug("db_set_file_open_error: setting file open error")}));
  EXPECT_EQ(m.db->db_open(&handle), DB_STATUS_OK);
  EXPECT_NE(handle, 42u);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(log.take(), load_messages(kSystem, 8));
  EXPECT_EQ(query(m, "SYS", "A", "1"), DB_RESULT_MATCH);
  EXPECT_EQ(m.db->db_close(handle), DB_STATUS_OK);
}

// Each file holds a different bare id, so a query shows which one is loaded. A line without pairs
// matches its id with any key and value, which is why "K" and "V" serve for both. The sizes differ
// too: 8 bytes for "FROM_DL\n" and 9 for "FROM_SYS\n".
void file_open_error_waits_for_the_next_load(const Module& m) {
  ASSERT_TRUE(write_file(kDownloadable, "FROM_DL\n")) << kDownloadable << ": " << strerror(errno);
  ASSERT_TRUE(write_file(kSystem, "FROM_SYS\n")) << kSystem << ": " << strerror(errno);
  LogCapture log;
  uint64_t first = 0;
  ASSERT_EQ(m.db->db_open(&first), DB_STATUS_OK);
  EXPECT_EQ(log.take(), load_messages(kDownloadable, 8));
  // Reported twice to show that the switch is set and not toggled: the load further down still
  // goes to the system file.
  EXPECT_EQ(m.db->db_set_file_open_error(&first), DB_STATUS_OK);
  EXPECT_EQ(m.db->db_set_file_open_error(&first), DB_STATUS_OK);
  EXPECT_EQ(log.take(),
            (std::vector<LogMessage>{debug("db_set_file_open_error: setting file open error"),
                                     debug("db_set_file_open_error: setting file open error")}));
  EXPECT_EQ(query(m, "FROM_DL", "K", "V"), DB_RESULT_MATCH);
  EXPECT_EQ(query(m, "FROM_SYS", "K", "V"), DB_RESULT_NO_MATCH);

  uint64_t second = 0;
  // The database still has a user, so this open shares the loaded text and does not read a file,
  // even though the switch is already set.
  EXPECT_EQ(m.db->db_open(&second), DB_STATUS_OK);
  EXPECT_EQ(second, first);
  EXPECT_EQ(m.db->db_close(second), DB_STATUS_OK);
  log.take();
  EXPECT_EQ(query(m, "FROM_DL", "K", "V"), DB_RESULT_MATCH);
  // The last user leaves here and the text is freed; only now can the next open perform a load and
  // so honour the switch.
  EXPECT_EQ(m.db->db_close(first), DB_STATUS_OK);

  log.take();
  uint64_t third = 0;
  ASSERT_EQ(m.db->db_open(&third), DB_STATUS_OK);
  // The handle value stays the same across a reload from the other file, so it does not tell which
  // database is loaded.
  EXPECT_EQ(third, first);
  EXPECT_EQ(log.take(), load_messages(kSystem, 9));
  EXPECT_EQ(query(m, "FROM_SYS", "K", "V"), DB_RESULT_MATCH);
  EXPECT_EQ(query(m, "FROM_DL", "K", "V"), DB_RESULT_NO_MATCH);
  EXPECT_EQ(m.db->db_close(third), DB_STATUS_OK);
}

// The count of users decides when the text is loaded and freed: the first open loads, later ones
// only count, and the close that reaches 0 frees.
void user_counts(const Module& m) {
  ASSERT_TRUE(write_file(kDownloadable, "Q\n")) << kDownloadable << ": " << strerror(errno);
  LogCapture log;
  uint64_t handles[3] = {0, 0, 0};
  for (uint64_t& h : handles) EXPECT_EQ(m.db->db_open(&h), DB_STATUS_OK);
  EXPECT_NE(handles[0], 0u);
  EXPECT_EQ(handles[1], handles[0]);
  EXPECT_EQ(handles[2], handles[0]);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.db->db_close(handles[i]), DB_STATUS_OK);
  // The first open logs the load but no count, so the counts start at 2, rise to 3 and fall
  // through 2 and 1 to 0, where the free is logged.
  std::vector<LogMessage> expected = load_messages(kDownloadable, 2);
  for (const char* m :
       {"db_open: nbr users 2", "db_open: nbr users 3", "db_close: nbr users 2",
        "db_close: nbr users 1", "db_close: nbr users 0", "db_close: free database"})
    expected.push_back(debug(m));
  EXPECT_EQ(log.take(), expected);

  // A close too many still returns DB_STATUS_OK and takes the count to -1, but there is no second
  // free.
  EXPECT_EQ(m.db->db_close(handles[0]), DB_STATUS_OK);
  EXPECT_EQ(log.take(), (std::vector<LogMessage>{debug("db_close: nbr users -1")}));
  // A load sets the count afresh instead of adding to -1: the first open loads again and the
  // second reports 2 users, where counting on from -1 would have given 1.
  ASSERT_EQ(m.db->db_open(&handles[0]), DB_STATUS_OK);
  ASSERT_EQ(m.db->db_open(&handles[1]), DB_STATUS_OK);
  expected = load_messages(kDownloadable, 2);
  expected.push_back(debug("db_open: nbr users 2"));
  EXPECT_EQ(log.take(), expected);
  // Handles are not read, so 0 serves to release the two users.
  m.db->db_close(0);
  m.db->db_close(0);
}

void queries_through_the_record(const Module& m) {
  ASSERT_TRUE(write_file(kDownloadable,
                         "# host test\nQ A=1 B=2\nR KEY_START_PROD_ID=100 KEY_END_PROD_ID=200\n"))
      << kDownloadable << ": " << strerror(errno);
  uint64_t handle = 0;
  ASSERT_EQ(m.db->db_open(&handle), DB_STATUS_OK);
  LogCapture log;
  // Handles and 16-bit arguments are never read.
  uint16_t result = kNotWritten;
  // The line "Q A=1 B=2" has two pairs and the query offers one, so the id and the pair agree and
  // the result is still no match. The record below adds B=2 and then matches.
  EXPECT_EQ(m.db->db_query(0xDEAD, 0xFFFF, "Q", "A", "1", &result), DB_STATUS_OK);
  EXPECT_EQ(result, DB_RESULT_NO_MATCH);
  EXPECT_EQ(log.take(), (std::vector<LogMessage>{debug("db_query: id Q :: key A, value 1"),
                                                 debug("db_query: result 1")}));

  void* plain = nullptr;
  ASSERT_EQ(m.db->db_query_create(7, "Q", "A", "1", &plain), DB_STATUS_OK);
  EXPECT_EQ(m.db->db_query_add_key(plain, "B", "2"), DB_STATUS_OK);
  EXPECT_EQ(m.db->db_query_execute(12345, plain, &result), DB_STATUS_OK);
  EXPECT_EQ(result, DB_RESULT_MATCH);
  EXPECT_EQ(log.take(),
            (std::vector<LogMessage>{
                debug("db_query_create: id Q :: key A"), debug("db_query_add_key: key B"),
                debug("execute_query: MATCH!"), debug("db_query_execute: result 0")}));

  // The line gives 100 and 200 as the bounds, so a KEY_DID_PROD_ID_RANGE of 150 lies inside and
  // matches. The plain execute of the same record finds no match, because no pair on the line has
  // that key.
  void* range = nullptr;
  ASSERT_EQ(m.db->db_query_create(0, "R", "KEY_DID_PROD_ID_RANGE", "150", &range), DB_STATUS_OK);
  log.take();
  // The result still holds DB_RESULT_MATCH from the plain query, which would satisfy the check
  // below even if nothing were written.
  result = kNotWritten;
  EXPECT_EQ(m.db->db_query_execute_match_and_range(~uint64_t{0}, range, &result), DB_STATUS_OK);
  EXPECT_EQ(result, DB_RESULT_MATCH);
  EXPECT_EQ(m.db->db_query_execute(0, range, &result), DB_STATUS_OK);
  EXPECT_EQ(result, DB_RESULT_NO_MATCH);
  EXPECT_EQ(log.take(),
            (std::vector<LogMessage>{debug("execute_query_match_and_range: MATCH AND RANGE!"),
                                     debug("db_query_execute_match_and_range: result 0"),
                                     debug("db_query_execute: result 1")}));

  // Any handle value releases the single user, so the database is gone for the calls that follow.
  EXPECT_EQ(m.db->db_close(0xABC), DB_STATUS_OK);
  result = kNotWritten;
  // Query records belong to the caller and outlive the database: executing one now fails and
  // leaves the result unwritten, but freeing it still succeeds.
  EXPECT_EQ(m.db->db_query_execute(handle, plain, &result), DB_STATUS_FAIL);
  EXPECT_EQ(m.db->db_query_execute_match_and_range(handle, range, &result), DB_STATUS_FAIL);
  EXPECT_EQ(result, kNotWritten);
  EXPECT_EQ(m.db->db_query_free(plain), DB_STATUS_OK);
  EXPECT_EQ(m.db->db_query_free(range), DB_STATUS_OK);
  EXPECT_EQ(m.db->db_query_free(nullptr), DB_STATUS_FAIL);
}

// The file carries its own switch line. The query made during the load matches it and sets the
// flag to 1, which the host sees through the pointer it resolved.
void verbose_switch_at_first_load_only(const Module& m) {
  const std::string content = "__IOPFLAGS __KEY_ENABLE_VERBOSE=1\nQ A=1\n";
  ASSERT_TRUE(write_file(kDownloadable, content)) << kDownloadable << ": " << strerror(errno);
  LogCapture log;
  EXPECT_EQ(*m.verbose, 0);
  uint64_t handle = 0;
  ASSERT_EQ(m.db->db_open(&handle), DB_STATUS_OK);
  EXPECT_EQ(*m.verbose, 1);
  // None of the evaluate_line or match traces appear, because the flag is still 0 while the switch
  // query runs and is set only after it has matched.
  EXPECT_EQ(
      log.take(),
      (std::vector<LogMessage>{
          debug(std::string("db_open: file ") + kDownloadable),
          debug("db_open: read " + std::to_string(content.size()) + " bytes onto local cache"),
          debug("db_query: id __IOPFLAGS :: key __KEY_ENABLE_VERBOSE, value 1"),
          debug("execute_query: MATCH!"), debug("db_query: result 0")}));

  // The host turns tracing off; a second open does not evaluate the switch again.
  *m.verbose = 0;
  ASSERT_EQ(m.db->db_open(&handle), DB_STATUS_OK);
  EXPECT_EQ(*m.verbose, 0);
  EXPECT_EQ(query(m, "Q", "A", "1"), DB_RESULT_MATCH);
  EXPECT_EQ(log.take(),
            (std::vector<LogMessage>{debug("db_open: nbr users 2"),
                                     debug("db_query: id Q :: key A, value 1"),
                                     debug("execute_query: MATCH!"), debug("db_query: result 0")}));

  // And on again, through the flag the host resolved.
  *m.verbose = 1;
  EXPECT_EQ(query(m, "Q", "A", "1"), DB_RESULT_MATCH);
  // The flag is read at query time, so the traces appear at once. The __IOPFLAGS line is traced
  // but its id differs from Q, so no pair is compared; the Q line then compares the key and after
  // it the value.
  EXPECT_EQ(log.take(), (std::vector<LogMessage>{
                            debug("db_query: id Q :: key A, value 1"),
                            debug("evaluate_line: line=__IOPFLAGS __KEY_ENABLE_VERBOSE=1"),
                            debug("evaluate_line: QUERY ID __IOPFLAGS __KEY_ENABLE_VERBOSE=1"),
                            debug("evaluate_line: line=Q A=1"),
                            debug("evaluate_line: QUERY ID Q A=1"),
                            debug("icuLikeCompare: pattern [A], string [A]"),
                            debug("match: A MATCH VAL ? 1 - 1"),
                            debug("icuLikeCompare: pattern [1], string [1]"),
                            debug("match: MATCH! A=1"),
                            debug("match: queryid Q matches 1 (1)"),
                            debug("execute_query: MATCH!"),
                            debug("db_query: result 0"),
                        }));
  m.db->db_close(0);
  m.db->db_close(0);
  // Freeing the database does not reset the flag; it keeps the value the host last gave it.
  EXPECT_EQ(*m.verbose, 1);
}

// What a null argument may reach: the out-arguments of every call, and a record that holds four
// pairs, which a call may neither change nor extend.
struct NullCallState {
  const t_db_interface* db;
  uint64_t handle;
  // Holds the pairs A=1 to D=4, the same four as on the file's line, so it matches for as long as
  // no call alters it.
  void* record;
  // Out-argument for db_query_create, kept apart from `record` so that a refused call can be shown
  // to have written nothing.
  void* made;
  uint16_t result;
};

// The operation and argument names are not just labels: the expected error message is built from
// them, so they must be spelled as the library logs them.
struct NullArgumentCase {
  const char* operation;
  const char* argument;
  // The lambdas in the table capture nothing, which is what lets them convert to this plain
  // function pointer.
  int32_t (*call)(NullCallState& s);
};

// One row per pointer argument of every operation that reads one; db_close and
// db_set_file_open_error read none.
const NullArgumentCase kNullArgumentCases[] = {
    {"db_open", "handle", [](NullCallState& s) { return s.db->db_open(nullptr); }},
    {"db_query", "query_id",
     [](NullCallState& s) { return s.db->db_query(0, 0, nullptr, "A", "1", &s.result); }},
    {"db_query", "key",
     [](NullCallState& s) { return s.db->db_query(0, 0, "Q", nullptr, "1", &s.result); }},
    {"db_query", "value",
     [](NullCallState& s) { return s.db->db_query(0, 0, "Q", "A", nullptr, &s.result); }},
    {"db_query", "result",
     [](NullCallState& s) { return s.db->db_query(0, 0, "Q", "A", "1", nullptr); }},
    {"db_query_create", "query_id",
     [](NullCallState& s) { return s.db->db_query_create(0, nullptr, "A", "1", &s.made); }},
    {"db_query_create", "key",
     [](NullCallState& s) { return s.db->db_query_create(0, "Q", nullptr, "1", &s.made); }},
    {"db_query_create", "value",
     [](NullCallState& s) { return s.db->db_query_create(0, "Q", "A", nullptr, &s.made); }},
    {"db_query_create", "query",
     [](NullCallState& s) { return s.db->db_query_create(0, "Q", "A", "1", nullptr); }},
    {"db_query_add_key", "query",
     [](NullCallState& s) { return s.db->db_query_add_key(nullptr, "E", "5"); }},
    {"db_query_add_key", "key",
     [](NullCallState& s) { return s.db->db_query_add_key(s.record, nullptr, "5"); }},
    {"db_query_add_key", "value",
     [](NullCallState& s) { return s.db->db_query_add_key(s.record, "E", nullptr); }},
    {"db_query_execute", "query",
     [](NullCallState& s) { return s.db->db_query_execute(0, nullptr, &s.result); }},
    {"db_query_execute", "result",
     [](NullCallState& s) { return s.db->db_query_execute(0, s.record, nullptr); }},
    {"db_query_execute_match_and_range", "query",
     [](NullCallState& s) {
       return s.db->db_query_execute_match_and_range(0, nullptr, &s.result);
     }},
    {"db_query_execute_match_and_range", "result",
     [](NullCallState& s) { return s.db->db_query_execute_match_and_range(0, s.record, nullptr); }},
    {"db_query_free", "query", [](NullCallState& s) { return s.db->db_query_free(nullptr); }},
};

// Each row gets its own open and its own record and gives both back at the end, so a row cannot
// hide or cause a failure in the next one.
void null_arguments(const Module& m) {
  ASSERT_TRUE(write_file(kDownloadable, "Q A=1 B=2 C=3 D=4\n"))
      << kDownloadable << ": " << strerror(errno);
  // A non-null marker that is compared but not dereferenced; a null marker could not show whether
  // a refused call had stored null.
  void* const kUnwritten = reinterpret_cast<void*>(0x5A5A);
  LogCapture log;
  for (const NullArgumentCase& c : kNullArgumentCases) {
    SCOPED_TRACE(std::string(c.operation) + " with a null " + c.argument);
    NullCallState s{m.db, 0, nullptr, kUnwritten, kNotWritten};
    ASSERT_EQ(m.db->db_open(&s.handle), DB_STATUS_OK);
    ASSERT_EQ(m.db->db_query_create(0, "Q", "A", "1", &s.record), DB_STATUS_OK);
    for (const char* key : {"B", "C", "D"}) {
      // Derives the value from the key's letter, B giving 2, C giving 3 and D giving 4, to agree
      // with the line written to the file.
      const char value[] = {static_cast<char>('1' + (key[0] - 'A')), '\0'};
      ASSERT_EQ(m.db->db_query_add_key(s.record, key, value), DB_STATUS_OK);
    }
    // Drops the messages of the setup, so that the comparison below sees just what the refused
    // call logged.
    log.take();
    const uint64_t handle = s.handle;

    // A call that would hang on a lock it left held is cut off by the alarm: the test fails.
    alarm(10);
    EXPECT_EQ(c.call(s), DB_STATUS_FAIL);
    std::vector<LogMessage> expected;
    // db_query_add_key names its key first whenever it has one.
    if (strcmp(c.operation, "db_query_add_key") == 0 && strcmp(c.argument, "key") != 0)
      expected.push_back(debug("db_query_add_key: key E"));
    // For the first row this is "db_open: argument handle is null". The whole log is compared, so
    // an extra message fails the test as well.
    expected.push_back(error(std::string(c.operation) + ": argument " + c.argument + " is null"));
    EXPECT_EQ(log.take(), expected);
    EXPECT_EQ(s.handle, handle);
    EXPECT_EQ(s.made, kUnwritten);
    EXPECT_EQ(s.result, kNotWritten);

    // The record still answers with its four pairs and has room for exactly one more.
    EXPECT_EQ(m.db->db_query_execute(0, s.record, &s.result), DB_STATUS_OK);
    // A match needs the same four pairs as the line, so this shows that the refused call neither
    // added a pair nor changed one.
    EXPECT_EQ(s.result, DB_RESULT_MATCH);
    // A record takes five pairs: the fifth is accepted and the sixth gets DB_STATUS_NO_RESOURCES.
    // Had the refused call used up a place, this first add would already fail.
    EXPECT_EQ(m.db->db_query_add_key(s.record, "E", "5"), DB_STATUS_OK);
    EXPECT_EQ(m.db->db_query_add_key(s.record, "F", "6"), DB_STATUS_NO_RESOURCES);
    EXPECT_EQ(m.db->db_query_free(s.record), DB_STATUS_OK);
    log.take();
    // One user, the one counted above: no call took a user or left the store's lock held.
    EXPECT_EQ(m.db->db_close(s.handle), DB_STATUS_OK);
    // Cancels the alarm once the calls that could block have returned; the next row arms a new
    // one.
    alarm(0);
    EXPECT_EQ(log.take(), (std::vector<LogMessage>{debug("db_close: nbr users 0"),
                                                   debug("db_close: free database")}));
  }
}

// Needs no private paths, because check_record opens no database and so touches no file. It
// therefore also runs where private mounts are not permitted.
TEST(Module, RecordAndFlagAsLoaded) {
  run_in_child(false, check_record);
}

TEST(Module, MissingDownloadableDatabaseThenSystemDatabase) {
  run_in_child(true, missing_downloadable_then_system);
}

TEST(Module, FileOpenErrorTakesEffectAtTheNextLoad) {
  run_in_child(true, file_open_error_waits_for_the_next_load);
}

TEST(Module, UserCountsOnTheFixedPath) {
  run_in_child(true, user_counts);
}

TEST(Module, QueriesThroughTheRecord) {
  run_in_child(true, queries_through_the_record);
}

// The rows share one child process and one library instance, so a crash or a hang in one row ends
// the test for the rows after it.
TEST(Module, NullArgumentsAreRefusedWithOneMessage) {
  run_in_child(true, null_arguments);
}

TEST(Module, VerboseSwitchAtFirstLoadOnly) {
  run_in_child(true, verbose_switch_at_first_load_only);
}

}  // namespace
