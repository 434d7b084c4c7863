// The host's side of the IOP database module, header only (C++17): loading the module by path
// and checking its record, guards that balance each open with one close and free each query
// record once, a query builder that refuses what the module would mishandle, the fallback to the
// system database as one call, and the trace flag through atomic accesses. Nothing here throws or
// allocates but the module's own query records; every error is a value. docs/host-guide.md tells
// when to make which call.
#ifndef IOP_DB_HOST_H
#define IOP_DB_HOST_H

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "iop_db.h"

// The testing build's one extra export (libiop_db_testing.so, iop_db::testing): the files later
// loads read instead of the fixed paths; a null path restores its fixed one. DB_STATUS_FAIL, with
// nothing changed, for an empty path or one too long for the system.
extern "C" int32_t iop_db_testing_set_paths(const char* downloadable, const char* system);
typedef int32_t (*t_iop_db_testing_set_paths)(const char* downloadable, const char* system);

namespace iop_db::host {

// Why Module::load refused a library.
enum class LoadError {
  kNone,
  kNoLibrary,         // dlopen failed; dlerror() says why until this thread's next dl call
  kNoEntry,           // no _Z20iop_db_get_interfacev
  kNoFlag,            // no iop_db_verbose
  kNoRecord,          // the entry returned null
  kWrongSize,         // the record's size is not 120
  kWrongHeader,       // the header words are not 0 and 1
  kWrongType,         // the type is not "TYPE_BLUETOOTH"
  kMissingOperation,  // one of the nine operations is null
};

inline const char* describe(LoadError error) {
  switch (error) {
    case LoadError::kNone:
      return "loaded";
    case LoadError::kNoLibrary:
      return "the library cannot be loaded";
    case LoadError::kNoEntry:
      return "the library has no entry _Z20iop_db_get_interfacev";
    case LoadError::kNoFlag:
      return "the library has no flag iop_db_verbose";
    case LoadError::kNoRecord:
      return "the entry returned no record";
    case LoadError::kWrongSize:
      return "the record's size is not 120";
    case LoadError::kWrongHeader:
      return "the record's header words are not 0 and 1";
    case LoadError::kWrongType:
      return "the record's type is not TYPE_BLUETOOTH";
    case LoadError::kMissingOperation:
      return "the record lacks an operation";
  }
  return "unknown load error";
}

// Why a QueryBuilder refused a pair, or a whole query.
enum class Refusal {
  kNone,
  kNullText,             // a null query id, key or value
  kNoPair,               // a query needs at least one pair
  kSixthPair,            // a query holds at most MAX_KVP pairs
  kRepeatedKey,          // the key is already in the query (ASCII case ignored)
  kProductIdNotDecimal,  // KEY_DID_PROD_ID_RANGE with anything but 1 to 5 digits up to 65535
};

inline const char* describe(Refusal refusal) {
  switch (refusal) {
    case Refusal::kNone:
      return "accepted";
    case Refusal::kNullText:
      return "a null text";
    case Refusal::kNoPair:
      return "a query without a pair";
    case Refusal::kSixthPair:
      return "a sixth pair";
    case Refusal::kRepeatedKey:
      return "a key already in the query";
    case Refusal::kProductIdNotDecimal:
      return "a product id that is not a decimal number up to 65535";
  }
  return "unknown refusal";
}

// The query key whose value db_query_execute_match_and_range reads as a decimal product id.
inline constexpr const char* kProductIdRangeKey = DB_KEY_PRODUCT_ID_RANGE;

class Store;

// A loaded module whose record has passed every check. Move-only: the library is unloaded once,
// when the last owner goes. Every Store and Query made from it must be gone by then.
class Module {
 public:
  Module() = default;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  Module(Module&& other) noexcept { take(other); }
  Module& operator=(Module&& other) noexcept {
    if (this != &other) {
      unload();
      take(other);
    }
    return *this;
  }
  ~Module() { unload(); }

  // Loads the library at `path` (as dlopen takes it: a name without a slash is searched for) and
  // checks both exports and the record. On kNone `*module` holds it, closing what it held;
  // otherwise the library is unloaded again and `*module` is unchanged.
  static LoadError load(const char* path, Module* module) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return LoadError::kNoLibrary;
    Module loaded;
    loaded.library_ = library;
    const LoadError error = loaded.check();
    if (error == LoadError::kNone) *module = std::move(loaded);
    return error;
  }

  bool loaded() const { return record_ != nullptr; }
  // The checked record; only on a loaded module.
  const t_db_interface& record() const { return *record_; }

  // iop_db_verbose, read and written as the module does: single relaxed 32-bit accesses. An
  // unloaded module reads 0 and ignores the store.
  int32_t verbose() const {
    return verbose_ != nullptr ? __atomic_load_n(verbose_, __ATOMIC_RELAXED) : 0;
  }
  void set_verbose(int32_t value) const {
    if (verbose_ != nullptr) __atomic_store_n(verbose_, value, __ATOMIC_RELAXED);
  }

  // db_set_file_open_error: every later load reads the system database, for as long as this
  // library stays loaded. An open store keeps its text.
  int32_t set_file_open_error() const {
    if (record_ == nullptr) return DB_STATUS_FAIL;
    uint64_t unused = 0;
    return record_->db_set_file_open_error(&unused);
  }

  // iop_db_testing_set_paths of the testing build; DB_STATUS_FAIL from a module without it.
  int32_t set_testing_paths(const char* downloadable, const char* system) const {
    if (library_ == nullptr) return DB_STATUS_FAIL;
    const auto set_paths =
        reinterpret_cast<t_iop_db_testing_set_paths>(dlsym(library_, "iop_db_testing_set_paths"));
    return set_paths != nullptr ? set_paths(downloadable, system) : DB_STATUS_FAIL;
  }

 private:
  LoadError check() {
    const auto entry =
        reinterpret_cast<const t_db_interface* (*)()>(dlsym(library_, "_Z20iop_db_get_interfacev"));
    if (entry == nullptr) return LoadError::kNoEntry;
    auto* verbose = static_cast<int32_t*>(dlsym(library_, "iop_db_verbose"));
    if (verbose == nullptr) return LoadError::kNoFlag;
    const t_db_interface* record = entry();
    if (record == nullptr) return LoadError::kNoRecord;
    if (record->size != sizeof(t_db_interface)) return LoadError::kWrongSize;
    if (record->header_word0 != 0 || record->header_word1 != 1) return LoadError::kWrongHeader;
    if (record->type == nullptr || strcmp(record->type, "TYPE_BLUETOOTH") != 0)
      return LoadError::kWrongType;
    if (record->db_open == nullptr || record->db_close == nullptr || record->db_query == nullptr ||
        record->db_query_create == nullptr || record->db_query_add_key == nullptr ||
        record->db_query_execute == nullptr ||
        record->db_query_execute_match_and_range == nullptr || record->db_query_free == nullptr ||
        record->db_set_file_open_error == nullptr)
      return LoadError::kMissingOperation;
    record_ = record;
    verbose_ = verbose;
    return LoadError::kNone;
  }

  void take(Module& other) {
    library_ = std::exchange(other.library_, nullptr);
    record_ = std::exchange(other.record_, nullptr);
    verbose_ = std::exchange(other.verbose_, nullptr);
  }

  void unload() {
    if (library_ != nullptr) dlclose(library_);
    library_ = nullptr;
    record_ = nullptr;
    verbose_ = nullptr;
  }

  void* library_ = nullptr;
  const t_db_interface* record_ = nullptr;
  int32_t* verbose_ = nullptr;
};

// A query id and one to MAX_KVP key/value pairs, checked as they are added. It keeps the
// caller's pointers, not copies: the texts must live until the query has been asked or made.
// A refused pair is not added, and the first refusal stays: a Store refuses to run a builder
// that has one. Texts are passed as given; see docs/host-guide.md for the bytes that widen a
// match ("*" in values, "*", "_" and "\" in keys).
class QueryBuilder {
 public:
  explicit QueryBuilder(const char* query_id) : id_(query_id) {
    if (query_id == nullptr) refusal_ = Refusal::kNullText;
  }

  Refusal add(const char* key, const char* value) {
    Refusal verdict = Refusal::kNone;
    if (key == nullptr || value == nullptr)
      verdict = Refusal::kNullText;
    else if (count_ == MAX_KVP)
      verdict = Refusal::kSixthPair;
    else if (has_key(key))
      verdict = Refusal::kRepeatedKey;
    else if (strcmp(key, kProductIdRangeKey) == 0 && !is_product_id(value))
      verdict = Refusal::kProductIdNotDecimal;
    if (verdict != Refusal::kNone) return refuse(verdict);
    keys_[count_] = key;
    values_[count_] = value;
    ++count_;
    return Refusal::kNone;
  }

  // The pair KEY_DID_PROD_ID_RANGE=<id in decimal>, the form the range query reads.
  Refusal add_product_id(uint16_t product_id) {
    char digits[sizeof product_id_];
    int n = sizeof digits - 1;
    digits[n] = '\0';
    do {
      digits[--n] = static_cast<char>('0' + product_id % 10);
      product_id = static_cast<uint16_t>(product_id / 10);
    } while (product_id != 0);
    const Refusal verdict = add(kProductIdRangeKey, digits + n);
    if (verdict != Refusal::kNone) return verdict;
    // Kept in the builder and marked by a null value, so that a copy reads its own buffer.
    memcpy(product_id_, digits + n, sizeof digits - n);
    values_[count_ - 1] = nullptr;
    return verdict;
  }

  // The first refusal, or kNoPair for a query without pairs; kNone when it can be run.
  Refusal refusal() const {
    if (refusal_ == Refusal::kNone && count_ == 0) return Refusal::kNoPair;
    return refusal_;
  }
  int pairs() const { return count_; }
  const char* id() const { return id_; }
  const char* key(int i) const { return keys_[i]; }
  const char* value(int i) const { return values_[i] != nullptr ? values_[i] : product_id_; }

 private:
  Refusal refuse(Refusal verdict) {
    if (refusal_ == Refusal::kNone) refusal_ = verdict;
    return verdict;
  }

  bool has_key(const char* key) const {
    for (int i = 0; i < count_; ++i) {
      const char* a = keys_[i];
      const char* b = key;
      while (*a != '\0' && fold(*a) == fold(*b)) ++a, ++b;
      if (*a == '\0' && *b == '\0') return true;
    }
    return false;
  }

  static char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

  // What atoi reads exactly: digits only, no sign, no space, no 0x, within a 16-bit product id.
  static bool is_product_id(const char* text) {
    uint32_t id = 0;
    int digits = 0;
    for (; text[digits] >= '0' && text[digits] <= '9'; ++digits) {
      if (digits == 5) return false;
      id = id * 10 + static_cast<uint32_t>(text[digits] - '0');
    }
    return digits > 0 && text[digits] == '\0' && id <= 65535;
  }

  const char* id_;
  const char* keys_[MAX_KVP] = {};
  const char* values_[MAX_KVP] = {};
  int count_ = 0;
  Refusal refusal_ = Refusal::kNone;
  char product_id_[6] = {};
};

// A query record of the module, made by Store::make and released by db_query_free exactly once:
// when it is released, destroyed or assigned over. Move-only.
class Query {
 public:
  Query() = default;
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  Query(Query&& other) noexcept
      : record_(std::exchange(other.record_, nullptr)),
        query_(std::exchange(other.query_, nullptr)) {}
  Query& operator=(Query&& other) noexcept {
    if (this != &other) {
      release();
      record_ = std::exchange(other.record_, nullptr);
      query_ = std::exchange(other.query_, nullptr);
    }
    return *this;
  }
  ~Query() { release(); }

  bool made() const { return query_ != nullptr; }

  // db_query_execute and db_query_execute_match_and_range, on an open store only; `*match` is
  // written only with DB_STATUS_OK.
  int32_t execute(const Store& store, bool* match) const {
    return run(&t_db_interface::db_query_execute, store, match);
  }
  int32_t execute_match_and_range(const Store& store, bool* match) const {
    return run(&t_db_interface::db_query_execute_match_and_range, store, match);
  }

  void release() {
    if (query_ != nullptr) record_->db_query_free(query_);
    record_ = nullptr;
    query_ = nullptr;
  }

 private:
  friend class Store;
  // Both executes share one signature.
  int32_t run(t_db_query_execute t_db_interface::*operation, const Store& store, bool* match) const;

  const t_db_interface* record_ = nullptr;
  void* query_ = nullptr;
};

// One successful db_open, balanced by exactly one db_close: when it is closed, destroyed or
// assigned over. Move-only, so no copy can close it a second time. Keep one open for the life of
// the stack: the first open reads and parses the whole file.
class Store {
 public:
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  Store(Store&& other) noexcept
      : record_(std::exchange(other.record_, nullptr)), handle_(std::exchange(other.handle_, 0)) {}
  Store& operator=(Store&& other) noexcept {
    if (this != &other) {
      close();
      record_ = std::exchange(other.record_, nullptr);
      handle_ = std::exchange(other.handle_, 0);
    }
    return *this;
  }
  ~Store() { close(); }

  // db_open. On DB_STATUS_OK `*store` holds the open, closing what it held; otherwise `*store` is
  // unchanged.
  static int32_t open(const Module& module, Store* store) {
    if (!module.loaded()) return DB_STATUS_FAIL;
    uint64_t handle = 0;
    const int32_t status = module.record().db_open(&handle);
    if (status != DB_STATUS_OK) return status;
    Store opened;
    opened.record_ = &module.record();
    opened.handle_ = handle;
    *store = std::move(opened);
    return DB_STATUS_OK;
  }

  // open; if the file cannot be read (DB_STATUS_FAIL), db_set_file_open_error and open again,
  // that is, the system database now and at every later load of this library. Out of memory
  // (DB_STATUS_NO_RESOURCES) is no reason to give up the downloadable database and is returned.
  static int32_t open_with_fallback(const Module& module, Store* store) {
    const int32_t status = open(module, store);
    if (status != DB_STATUS_FAIL || !module.loaded()) return status;
    module.set_file_open_error();
    return open(module, store);
  }

  bool is_open() const { return record_ != nullptr; }

  // db_close for this guard's open; later calls do nothing. Returns DB_STATUS_OK.
  int32_t close() {
    if (record_ == nullptr) return DB_STATUS_OK;
    const t_db_interface* record = std::exchange(record_, nullptr);
    return record->db_close(std::exchange(handle_, 0));
  }

  // Runs `query`: a single pair through db_query, which allocates nothing, more through a query
  // record made, executed and freed here. A refused builder or a closed guard gives
  // DB_STATUS_FAIL without calling the module. `*match` is written only with DB_STATUS_OK.
  int32_t ask(const QueryBuilder& query, bool* match) const {
    if (query.refusal() != Refusal::kNone || !is_open()) return DB_STATUS_FAIL;
    if (query.pairs() > 1) {
      Query made;
      const int32_t status = make(query, &made);
      return status == DB_STATUS_OK ? made.execute(*this, match) : status;
    }
    uint16_t result = DB_RESULT_NO_MATCH;
    const int32_t status =
        record_->db_query(handle_, 0, query.id(), query.key(0), query.value(0), &result);
    if (status == DB_STATUS_OK) *match = result == DB_RESULT_MATCH;
    return status;
  }

  // As ask, through db_query_execute_match_and_range: a KEY_DID_PROD_ID_RANGE pair is also
  // tested against the lines' product-id ranges.
  int32_t ask_match_and_range(const QueryBuilder& query, bool* match) const {
    Query made;
    const int32_t status = make(query, &made);
    return status == DB_STATUS_OK ? made.execute_match_and_range(*this, match) : status;
  }

  // A query record of `query` to run many times: db_query_create and one db_query_add_key per
  // further pair. On DB_STATUS_OK `*made` holds it, releasing what it held; otherwise nothing is
  // left allocated and `*made` is unchanged. Refused as ask refuses.
  int32_t make(const QueryBuilder& query, Query* made) const {
    if (query.refusal() != Refusal::kNone || !is_open()) return DB_STATUS_FAIL;
    Query record;
    int32_t status =
        record_->db_query_create(0, query.id(), query.key(0), query.value(0), &record.query_);
    if (status != DB_STATUS_OK) return status;
    record.record_ = record_;
    for (int i = 1; i < query.pairs() && status == DB_STATUS_OK; ++i)
      status = record_->db_query_add_key(record.query_, query.key(i), query.value(i));
    if (status == DB_STATUS_OK) *made = std::move(record);
    return status;
  }

 private:
  friend class Query;
  const t_db_interface* record_ = nullptr;
  uint64_t handle_ = 0;
};

inline int32_t Query::run(t_db_query_execute t_db_interface::*operation, const Store& store,
                          bool* match) const {
  if (query_ == nullptr || !store.is_open()) return DB_STATUS_FAIL;
  uint16_t result = DB_RESULT_NO_MATCH;
  const int32_t status = (record_->*operation)(store.handle_, query_, &result);
  if (status == DB_STATUS_OK) *match = result == DB_RESULT_MATCH;
  return status;
}

}  // namespace iop_db::host

#endif  // IOP_DB_HOST_H
