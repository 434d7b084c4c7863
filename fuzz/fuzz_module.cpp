// The whole module through its interface record, at the fixed paths in a private mount
// namespace. An input is "<downloadable database>\0\0<system database>\0\0<operations>"; the
// operations (open, close, set_file_open_error, both query forms, records of up to six pairs,
// verbose changes, any operation with null pointer arguments) take their texts from the
// databases' own tokens or from the input. A model of the store checks every status, the user
// count and the out-arguments, and every answer and its messages must be those of the literal
// scan (copy, cut, parse every line) on the same text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_log.h"
#include "iop_db.h"
#include "literal_scan.h"
#include "private_paths.h"
#include "store/store.h"
#include "store/store_state.h"
#include "text/kvp.h"

namespace {

constexpr uint16_t kUntouched = 0xBEEF;
constexpr size_t kMaxRecords = 4;

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "fuzz_module: %s\n", what);
  abort();
}

void expect(bool holds, const char* what) {
  if (!holds) fail(what);
}

// What the store must look like from outside.
struct Model {
  int32_t users = 0;
  bool open = false;
};

// Cuts off the part of `rest` before the next "\0\0".
std::string take_part(std::string* rest) {
  const size_t cut = rest->find(std::string("\0\0", 2));
  std::string part = rest->substr(0, cut);
  *rest = cut == std::string::npos ? "" : rest->substr(cut + 2);
  return part;
}

// The databases' tokens (split at spaces, LFs and "="), where matching texts are likely.
std::vector<std::string> tokens_of(const std::string& text) {
  std::vector<std::string> tokens;
  std::string token;
  for (const char c : text + '\n') {
    if (c == ' ' || c == '\n' || c == '=' || c == '\0') {
      if (!token.empty()) tokens.push_back(token);
      token.clear();
    } else {
      token += c;
    }
  }
  return tokens;
}

class Session {
 public:
  Session(const std::string& operations, std::vector<std::string> tokens)
      : in_(reinterpret_cast<const uint8_t*>(operations.data()), operations.size()),
        tokens_(std::move(tokens)),
        db_(iop_db_get_interface()) {}

  void run() {
    while (in_.remaining_bytes() > 0) step();
    for (void* record : records_) expect(db_->db_query_free(record) == DB_STATUS_OK, "free");
    while (model_.users > 0) close();
  }

 private:
  std::string text() {
    const uint8_t pick = in_.ConsumeIntegral<uint8_t>();
    if (pick < 0xC0 && !tokens_.empty()) return tokens_[pick % tokens_.size()];
    return in_.ConsumeRandomLengthString(64);
  }

  void check_store() {
    expect(iop_db::inspect_store().nbr_users == model_.users, "user count");
    expect((iop_db::store_is_open()) == model_.open, "store open");
  }

  void close() {
    expect(db_->db_close(0) == DB_STATUS_OK, "db_close");
    if (--model_.users == 0) model_.open = false;
    check_store();
  }

  // Runs `query` against the literal scan and checks the module's answer and messages, which
  // the module's operation brackets with `before` messages of its own and one result message.
  template <class Call>
  void compare(const iop_db::t_kvp& query, iop_db::ScanMode mode, size_t before, Call call) {
    std::vector<std::string> got;
    log_sink = &got;
    uint16_t result = kUntouched;
    const int32_t status = call(&result);
    log_sink = nullptr;
    if (!model_.open) {
      expect(status == DB_STATUS_FAIL && result == kUntouched && got.empty(), "closed store");
      return;
    }
    expect(status == DB_STATUS_OK, "query status");
    std::vector<std::string> literal;
    log_sink = &literal;
    iop_db::ScanResult scan = iop_db::ScanResult::kNoMatch;
    iop_db::answer_with_scan(iop_db_test::literal_execute_query, &query, mode, nullptr, &scan);
    log_sink = nullptr;
    const uint16_t known =
        scan == iop_db::ScanResult::kMatch ? DB_RESULT_MATCH : DB_RESULT_NO_MATCH;
    expect(result == known, "answer differs from the literal scan");
    expect(got.size() == literal.size() + before + 1, "number of messages");
    for (size_t i = 0; i < literal.size(); ++i)
      expect(got[before + i] == literal[i], "messages differ from the literal scan");
  }

  void* record() {
    const size_t pick = in_.ConsumeIntegral<uint8_t>();
    return pick < records_.size() ? records_[pick] : nullptr;
  }

  // A pointer argument of a call with null arguments: null when `nulls` has its bit, counting
  // the call's pointer arguments from 0.
  template <class T>
  T* maybe_null(T* pointer, unsigned nulls, int index) {
    return (nulls >> index) & 1 ? nullptr : pointer;
  }

  // One operation with null in one or more of its pointer arguments (`nulls`, one bit per
  // argument, never 0 once a record is counted as one): it must fail, write one error that names
  // its first null argument (after db_query_add_key's message for a key it has), write no
  // out-argument, and leave the store and a record as they were.
  void null_call() {
    struct Operation {
      const char* name;
      int pointers;
      const char* arguments[4];
    };
    static const Operation kOperations[] = {
        {"db_open", 1, {"handle"}},
        {"db_query", 4, {"query_id", "key", "value", "result"}},
        {"db_query_create", 4, {"query_id", "key", "value", "query"}},
        {"db_query_add_key", 3, {"query", "key", "value"}},
        {"db_query_execute", 2, {"query", "result"}},
        {"db_query_execute_match_and_range", 2, {"query", "result"}},
        {"db_query_free", 1, {"query"}},
    };
    const int operation = in_.ConsumeIntegralInRange<int>(0, 6);
    const Operation& called = kOperations[operation];
    const int pointers = called.pointers;
    unsigned nulls = in_.ConsumeIntegral<uint8_t>() & ((1u << pointers) - 1);
    void* r = record();
    // The record is the first pointer argument of the last four operations.
    if (operation >= 3 && r == nullptr) nulls |= 1;
    if (nulls == 0) nulls = 1u << in_.ConsumeIntegralInRange<int>(0, pointers - 1);
    const std::string id = text(), key = text(), value = text();
    const int32_t pairs = r == nullptr ? 0 : static_cast<iop_db::t_kvp*>(r)->nbr_kvp;
    uint64_t handle = kUntouched;
    uint16_t result = kUntouched;
    void* made = &handle;

    std::vector<std::string> got;
    log_sink = &got;
    int32_t status = DB_STATUS_OK;
    switch (operation) {
      case 0:
        status = db_->db_open(maybe_null(&handle, nulls, 0));
        break;
      case 1:
        status =
            db_->db_query(0, 0, maybe_null(id.c_str(), nulls, 0), maybe_null(key.c_str(), nulls, 1),
                          maybe_null(value.c_str(), nulls, 2), maybe_null(&result, nulls, 3));
        break;
      case 2:
        status = db_->db_query_create(
            0, maybe_null(id.c_str(), nulls, 0), maybe_null(key.c_str(), nulls, 1),
            maybe_null(value.c_str(), nulls, 2), maybe_null(&made, nulls, 3));
        break;
      case 3:
        status = db_->db_query_add_key(maybe_null(r, nulls, 0), maybe_null(key.c_str(), nulls, 1),
                                       maybe_null(value.c_str(), nulls, 2));
        break;
      case 4:
        status = db_->db_query_execute(0, maybe_null(r, nulls, 0), maybe_null(&result, nulls, 1));
        break;
      case 5:
        status = db_->db_query_execute_match_and_range(0, maybe_null(r, nulls, 0),
                                                       maybe_null(&result, nulls, 1));
        break;
      default:
        status = db_->db_query_free(maybe_null(r, nulls, 0));
        break;
    }
    log_sink = nullptr;

    expect(status == DB_STATUS_FAIL, "a call with a null argument succeeded");
    expect(handle == kUntouched && result == kUntouched && made == &handle,
           "a call with a null argument wrote an out-argument");
    int first = 0;
    while (((nulls >> first) & 1) == 0) ++first;
    const bool names_key = operation == 3 && ((nulls >> 1) & 1) == 0;
    expect(got.size() == (names_key ? 2u : 1u), "messages of a call with a null argument");
    if (names_key) expect(got[0].rfind("3 db_query_add_key: key ", 0) == 0, "the key's message");
    expect(got.back() == std::string("6 ") + called.name + ": argument " + called.arguments[first] +
                             " is null",
           "the message of a null argument");
    if (r != nullptr)
      expect(static_cast<iop_db::t_kvp*>(r)->nbr_kvp == pairs, "a refused call changed a record");
    check_store();
  }

  void open() {
    uint64_t handle = 0;
    const int32_t status = db_->db_open(&handle);
    expect(status == DB_STATUS_OK && handle == iop_db::handle_of_store(), "db_open");
    model_.users = model_.open ? model_.users + 1 : 1;
    model_.open = true;
    check_store();
  }

  void create_record() {
    const std::string id = text(), key = text(), value = text();
    void* made = nullptr;
    const int32_t status = db_->db_query_create(0, id.c_str(), key.c_str(), value.c_str(), &made);
    if (!model_.open) {
      expect(status == DB_STATUS_FAIL && made == nullptr, "db_query_create on a closed store");
    } else {
      expect(status == DB_STATUS_OK && made != nullptr, "db_query_create");
      records_.push_back(made);
    }
  }

  void execute_record() {
    void* r = record();
    const bool range = in_.ConsumeBool();
    auto run = range ? db_->db_query_execute_match_and_range : db_->db_query_execute;
    if (r == nullptr) {
      uint16_t result = kUntouched;
      expect(run(0, nullptr, &result) == DB_STATUS_FAIL && result == kUntouched,
             "a run without a record");
      return;
    }
    compare(*static_cast<iop_db::t_kvp*>(r),
            range ? iop_db::ScanMode::kRange : iop_db::ScanMode::kPlain, 0,
            [&](uint16_t* result) { return run(0, r, result); });
  }

  void free_record() {
    const size_t pick = in_.ConsumeIntegral<uint8_t>();
    if (pick >= records_.size()) {
      expect(db_->db_query_free(nullptr) == DB_STATUS_FAIL, "db_query_free without a record");
      return;
    }
    expect(db_->db_query_free(records_[pick]) == DB_STATUS_OK, "db_query_free");
    records_.erase(records_.begin() + static_cast<long>(pick));
  }

  void step() {
    switch (in_.ConsumeIntegralInRange<int>(0, 11)) {
      case 0:
        open();
        break;
      case 1:
        // Also on a closed store, where it only counts down.
        if (model_.users > 0 || in_.ConsumeBool()) close();
        break;
      case 2:
        expect(db_->db_set_file_open_error(nullptr) == DB_STATUS_OK, "db_set_file_open_error");
        break;
      case 3:
        __atomic_store_n(&iop_db_verbose, in_.ConsumeIntegral<int32_t>(), __ATOMIC_RELAXED);
        break;
      case 4: {
        std::string id = text(), key = text(), value = text();
        iop_db::t_kvp query{id.data(), {key.data()}, {value.data()}, 1};
        compare(query, iop_db::ScanMode::kPlain, 1, [&](uint16_t* result) {
          return db_->db_query(0, 0, id.c_str(), key.c_str(), value.c_str(), result);
        });
        break;
      }
      case 5:
        if (records_.size() < kMaxRecords) create_record();
        break;
      case 6: {
        void* r = record();
        const std::string key = text(), value = text();
        const int32_t known = r == nullptr ? DB_STATUS_FAIL
                              : static_cast<iop_db::t_kvp*>(r)->nbr_kvp == MAX_KVP
                                  ? DB_STATUS_NO_RESOURCES
                                  : DB_STATUS_OK;
        expect(db_->db_query_add_key(r, key.c_str(), value.c_str()) == known, "db_query_add_key");
        break;
      }
      case 7:
      case 8:
        execute_record();
        break;
      case 9:
        free_record();
        break;
      case 10:
        null_call();
        break;
      default:
        break;
    }
  }

  FuzzedDataProvider in_;
  const std::vector<std::string> tokens_;
  const t_db_interface* const db_;
  Model model_;
  std::vector<void*> records_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  discard_log();
  const std::string why = iop_db_test::enter_private_paths();
  // 77 tells scripts/fuzz.sh to skip the target, as the tests skip, where no private mount
  // namespace can be had (not root, or a root that is no mount point, as in a plain chroot).
  if (!why.empty()) {
    fprintf(stderr, "fuzz_module needs a private mount namespace for the fixed paths: %s\n",
            why.c_str());
    exit(77);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string rest(reinterpret_cast<const char*>(data), size);
  const std::string downloadable = take_part(&rest);
  const std::string system = take_part(&rest);
  if (!iop_db_test::write_file(iop_db::kDownloadableDbPath, downloadable) ||
      !iop_db_test::write_file(iop_db::kSystemDbPath, system))
    fail("cannot write the databases");
  std::vector<std::string> tokens = tokens_of(downloadable);
  for (std::string& t : tokens_of(system)) tokens.push_back(std::move(t));

  Session(rest, std::move(tokens)).run();

  // Each input starts from a library just loaded: the switch to the system database and the
  // trace flag last for a process, so they are set back by hand.
  iop_db::reset_store();
  iop_db_verbose = 0;
  return 0;
}
