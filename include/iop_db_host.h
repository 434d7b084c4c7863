// The host's side of the IOP database module, header only (C++17): loading the module by path
// and checking its record, a store guard that balances each open with one close and that many
// threads may ask while one closes it, a query builder that owns its texts and refuses what the
// module would mishandle, query records freed once, the fallback to the system database as one
// call, and the trace flag through atomic accesses. Every outcome is a value; docs/host-guide.md
// tells when to make which call.
//
// Lifetimes: the library stays loaded while any Module, Store (open) or Query made from it
// exists, so nothing here can call into an unloaded library, whatever the order of destruction.
//
// Threads: a Module and a QueryBuilder may be used by any number of threads through their const
// calls; a Query is asked by one thread at a time, as the module requires of its records; Store
// says which of its calls may run at once.
//
// Moves: an object moved from is valid and empty (a Module or Store holds nothing, a Query and a
// QueryBuilder answer a refusal of their own, a Loaded reports kNoLibrary); moving an object onto
// itself leaves it unchanged.
//
// Allocation: Module::load allocates the shared library handle once; a QueryBuilder keeps copies
// of its texts in one buffer of its own, which grows as pairs are added; Store::make and asking
// more than one pair, or any ask_match_and_range of a builder, make a query record that the module
// allocates. A single-pair ask allocates nothing but, in one case, one buffer of the module's
// comparison, freed before it returns: a value of 16 KiB or more that the module cannot step
// through as it reads it, met by a line value with two runs of "*" (docs/host-guide.md says
// exactly). Allocation failures in the kit's own buffers throw std::bad_alloc as any standard
// container does; nothing else here throws.
#ifndef IOP_DB_HOST_H
#define IOP_DB_HOST_H

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>  // std::shared_lock
#include <string>
#include <string_view>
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
  kNoLibrary,         // dlopen failed (Loaded::reason holds dlerror()), the path is null, or
                      // the Loaded was moved from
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

// Why the kit did not ask: a pair or query the builder refused, or a Query it cannot run.
enum class Refusal {
  kNone,
  kNullText,             // a null query id, key or value
  kNulByte,              // a text holding a NUL byte, which the module would cut there
  kNoPair,               // a query needs at least one pair
  kSixthPair,            // a query holds at most MAX_KVP pairs
  kKeyNotAscii,          // a key byte above 0x7F: the module folds and reads those unlike ASCII
  kKeyPattern,           // a key holding "*" or "\", which would fit keys of other names
  kRepeatedKey,          // a key that fits a line key another key of the query fits too
  kProductIdNotDecimal,  // KEY_DID_PROD_ID_RANGE with anything but 1 to 5 digits up to 65535
  kNotMade,              // a Query that holds no record (not made, moved from or released)
  kOtherModule,          // a Query made by another module than the Store's
  kMovedFrom,            // a QueryBuilder moved from, which holds no query
};

inline const char* describe(Refusal refusal) {
  switch (refusal) {
    case Refusal::kNone:
      return "accepted";
    case Refusal::kNullText:
      return "a null text";
    case Refusal::kNulByte:
      return "a text holding a NUL byte";
    case Refusal::kNoPair:
      return "a query without a pair";
    case Refusal::kSixthPair:
      return "a sixth pair";
    case Refusal::kKeyNotAscii:
      return "a key that is not plain ASCII";
    case Refusal::kKeyPattern:
      return "a key holding * or \\";
    case Refusal::kRepeatedKey:
      return "a key that fits what another key of the query fits";
    case Refusal::kProductIdNotDecimal:
      return "a product id that is not a decimal number up to 65535";
    case Refusal::kNotMade:
      return "a query record that was not made";
    case Refusal::kOtherModule:
      return "a query record of another module";
    case Refusal::kMovedFrom:
      return "a query builder moved from";
  }
  return "unknown refusal";
}

// What an ask came to. Every case but kMatch means "no exception applies" to a host that must go
// on; the others tell why.
enum class Outcome {
  kMatch,        // an exception fits
  kNoMatch,      // none fits
  kRefused,      // not asked: Answer::refusal says why
  kStoreClosed,  // not asked: this Store is not open, or the Query asked was not made because
                 // the Store that made it was not (it answers so on any Store, open or not)
  kNoMemory,     // the module had no memory (DB_STATUS_NO_RESOURCES): for the query record or a
                 // text of it, for the parse of the database a query makes after a load, or for
                 // a comparison
  kFailed,       // the module answered DB_STATUS_FAIL (its store is closed although this guard
                 // is open: a db_close bypassed the kit) or a status it does not document
};

inline const char* describe(Outcome outcome) {
  switch (outcome) {
    case Outcome::kMatch:
      return "match";
    case Outcome::kNoMatch:
      return "no match";
    case Outcome::kRefused:
      return "refused";
    case Outcome::kStoreClosed:
      return "store closed";
    case Outcome::kNoMemory:
      return "no memory";
    case Outcome::kFailed:
      return "the module failed";
  }
  return "unknown outcome";
}

struct [[nodiscard]] Answer {
  Outcome outcome;
  Refusal refusal;  // kNone unless outcome is kRefused

  bool matched() const { return outcome == Outcome::kMatch; }
};

// What Store::open came to.
enum class [[nodiscard]] Opened{
    kOpen,
    kNoModule,    // the Module holds no library
    kNoDatabase,  // the database file cannot be opened, examined or read whole (DB_STATUS_FAIL)
    kNoMemory,    // no memory for the text (DB_STATUS_NO_RESOURCES)
};

inline const char* describe(Opened opened) {
  switch (opened) {
    case Opened::kOpen:
      return "open";
    case Opened::kNoModule:
      return "no module loaded";
    case Opened::kNoDatabase:
      return "the database file cannot be read";
    case Opened::kNoMemory:
      return "no memory for the database";
  }
  return "unknown open status";
}

// The query key whose value db_query_execute_match_and_range reads as a decimal product id.
inline constexpr const char* kProductIdRangeKey = DB_KEY_PRODUCT_ID_RANGE;

namespace detail {

// One dlopen, closed when the last Module, Store or Query that shares it goes.
struct Library {
  void* handle = nullptr;
  const t_db_interface* record = nullptr;
  int32_t* verbose = nullptr;

  Library() = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() {
    if (handle != nullptr) dlclose(handle);
  }
};

using SharedLibrary = std::shared_ptr<const Library>;

// dlsym gives an object address; converting it to a function address is done through its bytes,
// which ISO C++ allows without a conditionally-supported cast.
template <typename Function>
Function function_of(void* symbol) {
  static_assert(sizeof(Function) == sizeof(void*), "function addresses are object-sized here");
  Function function;
  memcpy(&function, &symbol, sizeof function);
  return function;
}

// A readers-writer gate that lets no new reader in while a writer waits: an open or a close
// waits only for the asks already inside, however many threads keep asking. (std::shared_mutex
// promises no such order; libstdc++'s lets readers pass a waiting writer for ever.)
class Gate {
 public:
  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  void lock_shared() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return writers_ == 0; });
    ++readers_;
  }
  void unlock_shared() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--readers_ == 0 && writers_ != 0) changed_.notify_all();
  }
  void lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++writers_;  // from here on no reader enters
    changed_.wait(lock, [this] { return readers_ == 0 && !writing_; });
    writing_ = true;
  }
  void unlock() {
    std::lock_guard<std::mutex> lock(mutex_);
    writing_ = false;
    --writers_;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int readers_ = 0;       // readers inside
  int writers_ = 0;       // writers waiting or inside
  bool writing_ = false;  // a writer inside
};

#ifdef IOP_DB_HOST_KIT_TEST_HOOKS
// Called by an ask between its "is open" test and taking the gate, so that a test can close the
// Store in that gap. Only in the kit's own tests, which define the macro for the whole program.
inline void (*before_ask_takes_gate)() = nullptr;
#endif

inline Answer answer_of(int32_t status, uint16_t result) {
  if (status == DB_STATUS_OK)
    return {result == DB_RESULT_MATCH ? Outcome::kMatch : Outcome::kNoMatch, Refusal::kNone};
  if (status == DB_STATUS_NO_RESOURCES) return {Outcome::kNoMemory, Refusal::kNone};
  return {Outcome::kFailed, Refusal::kNone};
}

}  // namespace detail

class Module;

// What Module::load came to: on kNone `module` holds the library, otherwise it is unloaded again.
struct [[nodiscard]] Loaded;

// A loaded module whose record has passed every check. Copies share the one load; the library is
// unloaded when the last Module, Store or Query that shares it goes. Const calls may run on any
// thread at once.
class Module {
 public:
  Module() = default;

  // Loads the library at `path` (as dlopen takes it: a name without a slash is searched for) and
  // checks both exports and the record.
  static Loaded load(const char* path);

  bool loaded() const { return library_ != nullptr; }
  // The checked record; only on a loaded module. Valid while this Module, or anything sharing its
  // load, lives.
  const t_db_interface& record() const { return *library_->record; }

  // This library's own iop_db_verbose, the one its code reads also beside another instance in
  // the process, read and written as the module does: single relaxed 32-bit accesses. An
  // unloaded module reads 0 and ignores the store.
  int32_t verbose() const {
    return loaded() ? __atomic_load_n(library_->verbose, __ATOMIC_RELAXED) : 0;
  }
  void set_verbose(int32_t value) const {
    if (loaded()) __atomic_store_n(library_->verbose, value, __ATOMIC_RELAXED);
  }

  // db_set_file_open_error: every later load reads the system database, for as long as this
  // library stays loaded. An open store keeps its text. False on an unloaded module.
  bool set_file_open_error() const {
    if (!loaded()) return false;
    uint64_t unused = 0;
    return library_->record->db_set_file_open_error(&unused) == DB_STATUS_OK;
  }

  // iop_db_testing_set_paths of the testing build. False from a module without it, and for a
  // path it refuses (empty, or too long for the system).
  [[nodiscard]] bool set_testing_paths(const char* downloadable, const char* system) const {
    if (!loaded()) return false;
    const auto set_paths = detail::function_of<t_iop_db_testing_set_paths>(
        dlsym(library_->handle, "iop_db_testing_set_paths"));
    return set_paths != nullptr && set_paths(downloadable, system) == DB_STATUS_OK;
  }

 private:
  friend class Store;
  static LoadError check(detail::Library& library);

  detail::SharedLibrary library_;
};

struct [[nodiscard]] Loaded {
  Module module;
  LoadError error = LoadError::kNoLibrary;
  std::string reason;  // dlerror()'s text after kNoLibrary, kNoEntry and kNoFlag; else empty

  Loaded() = default;
  Loaded(Module loaded_module, LoadError load_error, std::string why)
      : module(std::move(loaded_module)), error(load_error), reason(std::move(why)) {}
  Loaded(const Loaded&) = default;
  Loaded& operator=(const Loaded&) = default;
  // One moved from holds no module and says so: kNoLibrary, "moved from". A self-move keeps it
  // (a std::string moved onto itself may empty itself).
  Loaded(Loaded&& other) noexcept { take(other); }
  Loaded& operator=(Loaded&& other) noexcept {
    if (this != &other) take(other);
    return *this;
  }

 private:
  void take(Loaded& other) noexcept {
    module = std::move(other.module);
    error = std::exchange(other.error, LoadError::kNoLibrary);
    reason = std::move(other.reason);
    other.reason = "moved from";  // short enough for every library's string not to allocate
  }
};

inline LoadError Module::check(detail::Library& library) {
  const auto entry = detail::function_of<const t_db_interface* (*)()>(
      dlsym(library.handle, "_Z20iop_db_get_interfacev"));
  if (entry == nullptr) return LoadError::kNoEntry;
  auto* verbose = static_cast<int32_t*>(dlsym(library.handle, "iop_db_verbose"));
  if (verbose == nullptr) return LoadError::kNoFlag;
  const t_db_interface* record = entry();
  if (record == nullptr) return LoadError::kNoRecord;
  if (record->size != sizeof(t_db_interface)) return LoadError::kWrongSize;
  if (record->header_word0 != 0 || record->header_word1 != 1) return LoadError::kWrongHeader;
  if (record->type == nullptr || strcmp(record->type, "TYPE_BLUETOOTH") != 0)
    return LoadError::kWrongType;
  if (record->db_open == nullptr || record->db_close == nullptr || record->db_query == nullptr ||
      record->db_query_create == nullptr || record->db_query_add_key == nullptr ||
      record->db_query_execute == nullptr || record->db_query_execute_match_and_range == nullptr ||
      record->db_query_free == nullptr || record->db_set_file_open_error == nullptr)
    return LoadError::kMissingOperation;
  library.record = record;
  library.verbose = verbose;
  return LoadError::kNone;
}

inline Loaded Module::load(const char* path) {
  Loaded loaded{Module(), LoadError::kNoLibrary, std::string()};
  if (path == nullptr) {
    loaded.reason = "no path";
    return loaded;
  }
  // Allocated before dlopen, so that no later failure can leave the library loaded: the
  // handle's destructor closes it on every way out.
  auto library = std::make_shared<detail::Library>();
  library->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library->handle == nullptr) {
    const char* why = dlerror();
    if (why != nullptr) loaded.reason = why;
    return loaded;
  }
  dlerror();  // a failed dlsym below reports afresh
  loaded.error = check(*library);
  if (loaded.error != LoadError::kNone) {
    const char* why = dlerror();
    if (why != nullptr) loaded.reason = why;
    return loaded;
  }
  loaded.module.library_ = std::move(library);
  return loaded;
}

// A query id and one to MAX_KVP key/value pairs, checked and copied as they are added: nothing
// the caller frees afterwards can dangle. A refused pair is not added, and the first refusal
// stays: a Store refuses to ask a builder that has one. Values are passed as given; see
// docs/host-guide.md for the bytes that widen a match ("*" in values).
//
// Keys are held to what makes one pair per key hold the way the module compares keys, for every
// line key without "*": plain ASCII, no "*" or "\", and no key that fits a line key another key
// of the query fits ("name" after "NAME", "N_ME" after "NAME"; "_" stays allowed, it is part of
// real keys). A KEY_DID_PROD_ID_RANGE pair counts as fitting the bound keys KEY_START_PROD_ID and
// KEY_END_PROD_ID too, which the range query tests it against. A line key holding "*" is fit by
// every key that agrees with it up to the "*" (N* by NAME and NOTE, * by all): no builder can
// refuse that without the database; docs/host-guide.md says more.
//
// Copies are independent; one moved from holds no pair and is refused (kMovedFrom).
class QueryBuilder {
 public:
  explicit QueryBuilder(std::string_view query_id) {
    if (query_id.find('\0') != std::string_view::npos) refusal_ = Refusal::kNulByte;
    keep(query_id);
  }
  explicit QueryBuilder(const char* query_id) {
    if (query_id == nullptr)
      refusal_ = Refusal::kNullText;
    else
      keep(query_id);
  }
  QueryBuilder(const QueryBuilder&) = default;
  QueryBuilder& operator=(const QueryBuilder&) = default;
  QueryBuilder(QueryBuilder&& other) noexcept { take(other); }
  QueryBuilder& operator=(QueryBuilder&& other) noexcept {
    if (this != &other) take(other);
    return *this;
  }

  // A null key or value (C strings only) is refused with kNullText.
  Refusal add(const char* key, const char* value) {
    if (key == nullptr || value == nullptr) return refuse(Refusal::kNullText);
    return add(std::string_view(key), std::string_view(value));
  }
  Refusal add(std::string_view key, std::string_view value) {
    Refusal verdict = Refusal::kNone;
    if (key.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos)
      verdict = Refusal::kNulByte;
    else if (count_ == MAX_KVP)
      verdict = Refusal::kSixthPair;
    else
      verdict = check_key(key);
    if (verdict == Refusal::kNone && key == kProductIdRangeKey && !is_product_id(value))
      verdict = Refusal::kProductIdNotDecimal;
    if (verdict != Refusal::kNone) return refuse(verdict);
    keys_[count_] = keep(key);
    values_[count_] = keep(value);
    ++count_;
    return Refusal::kNone;
  }

  // The pair KEY_DID_PROD_ID_RANGE=<id in decimal>, the form the range query reads.
  Refusal add_product_id(uint16_t product_id) {
    char digits[6];
    size_t start = sizeof digits;
    do {
      digits[--start] = static_cast<char>('0' + product_id % 10);
      product_id = static_cast<uint16_t>(product_id / 10);
    } while (product_id != 0);
    return add(kProductIdRangeKey, std::string_view(digits + start, sizeof digits - start));
  }

  // `key`=0x and four lower-case hexadecimal digits: the form the database writes 16-bit ids in,
  // as in VENDOR_ID=0x0a12. Lines compare it as text, so 0xa12 or 2578 would fit nothing.
  Refusal add_hex_id(std::string_view key, uint16_t id) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char text[6] = {
        '0', 'x', kHex[id >> 12], kHex[(id >> 8) & 0xF], kHex[(id >> 4) & 0xF], kHex[id & 0xF]};
    return add(key, std::string_view(text, sizeof text));
  }

  // The first refusal, or kNoPair for a query without pairs; kNone when it can be asked.
  Refusal refusal() const {
    if (refusal_ == Refusal::kNone && count_ == 0) return Refusal::kNoPair;
    return refusal_;
  }
  int pairs() const { return count_; }
  // The builder's own copies, valid until the builder is changed or goes.
  const char* id() const { return texts_.c_str(); }
  const char* key(int i) const { return texts_.c_str() + keys_[i]; }
  const char* value(int i) const { return texts_.c_str() + values_[i]; }

 private:
  Refusal refuse(Refusal verdict) {
    if (refusal_ == Refusal::kNone) refusal_ = verdict;
    return verdict;
  }

  // Leaves `other` an empty builder: the id "", no pair, kMovedFrom. The one byte of its id's
  // NUL fits in every string's own buffer, so nothing is allocated.
  void take(QueryBuilder& other) noexcept {
    texts_ = std::move(other.texts_);
    std::copy(other.keys_, other.keys_ + MAX_KVP, keys_);
    std::copy(other.values_, other.values_ + MAX_KVP, values_);
    count_ = std::exchange(other.count_, 0);
    refusal_ = std::exchange(other.refusal_, Refusal::kMovedFrom);
    other.texts_.assign(1, '\0');
  }

  // Appends `text` and its NUL; the offset stays valid when the buffer grows.
  size_t keep(std::string_view text) {
    const size_t offset = texts_.size();
    texts_.append(text);
    texts_.push_back('\0');
    return offset;
  }

  Refusal check_key(std::string_view candidate) const {
    for (const char c : candidate) {
      if (static_cast<unsigned char>(c) > 0x7F) return Refusal::kKeyNotAscii;
      if (c == '*' || c == '\\') return Refusal::kKeyPattern;
    }
    for (int i = 0; i < count_; ++i)
      if (fit_one_range_key(candidate, key(i)) || fit_one_range_key(key(i), candidate))
        return Refusal::kRepeatedKey;
    return Refusal::kNone;
  }

  // As fit_one_key, with the product-id pair fitting the bound keys as the range query reads it.
  static bool fit_one_range_key(std::string_view a, std::string_view b) {
    if (fit_one_key(a, b)) return true;
    return a == kProductIdRangeKey &&
           (fit_one_key(b, "KEY_START_PROD_ID") || fit_one_key(b, "KEY_END_PROD_ID"));
  }

  // Two ASCII keys without "*" or "\" both fit one line key exactly when they are as long and,
  // position by position, one holds "_" or both fold to the same letter.
  static bool fit_one_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != '_' && b[i] != '_' && fold(a[i]) != fold(b[i])) return false;
    return true;
  }

  static char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

  // What atoi reads exactly: digits only, no sign, no space, no 0x, within a 16-bit product id.
  static bool is_product_id(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    uint32_t id = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return false;
      id = id * 10 + static_cast<uint32_t>(c - '0');
    }
    return id <= 65535;
  }

  std::string texts_;  // the id, then each key and value, each with its NUL
  size_t keys_[MAX_KVP] = {};
  size_t values_[MAX_KVP] = {};
  int count_ = 0;
  Refusal refusal_ = Refusal::kNone;
};

// A query record of the module, made by Store::make and released by db_query_free exactly once:
// when it is released, destroyed or assigned over. It keeps its library loaded, so it may outlive
// the Module and the Store it came from. Move-only. One that holds no record remembers why:
// asking it answers that.
class [[nodiscard]] Query {
 public:
  Query() = default;
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  Query(Query&& other) noexcept { take(other); }
  Query& operator=(Query&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~Query() { release(); }

  bool made() const { return record_ != nullptr; }

  void release() {
    if (record_ != nullptr) library_->record->db_query_free(record_);
    record_ = nullptr;
    library_.reset();
    unmade_ = {Outcome::kRefused, Refusal::kNotMade};
  }

 private:
  friend class Store;

  void take(Query& other) {
    library_ = std::move(other.library_);
    record_ = std::exchange(other.record_, nullptr);
    unmade_ = std::exchange(other.unmade_, Answer{Outcome::kRefused, Refusal::kNotMade});
  }

  detail::SharedLibrary library_;
  void* record_ = nullptr;
  Answer unmade_ = {Outcome::kRefused, Refusal::kNotMade};
};

// One successful db_open, balanced by exactly one db_close: when it is closed, destroyed, opened
// again or assigned over. It keeps its library loaded while open. Keep one open for the life of
// the stack: the first open reads and parses the whole file.
//
// Threads: is_open, ask, ask_match_and_range and make may run on any number of threads at once,
// and at the same time as one open, open_with_fallback or close on another thread. That one
// waits only for the asks already past the gate, never for asks that come after it, however
// many threads keep asking. An ask that starts after close has begun answers kStoreClosed, also
// one that found the Store open just before; one already running finishes before the module's
// store is closed and the library can be unloaded. Moving, assigning and destroying a Store must
// not overlap any other call on it, nor may two of open, open_with_fallback and close. One moved
// from is closed.
class Store {
 public:
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  Store(Store&& other) noexcept { take(other); }
  Store& operator=(Store&& other) noexcept {
    if (this != &other) {
      close();
      take(other);
    }
    return *this;
  }
  ~Store() { close(); }

  // db_open. On kOpen this guard holds the new open and has closed what it held; otherwise it
  // keeps what it held.
  Opened open(const Module& module) {
    if (!module.loaded()) return Opened::kNoModule;
    uint64_t handle = 0;
    const int32_t status = module.library_->record->db_open(&handle);
    if (status == DB_STATUS_NO_RESOURCES) return Opened::kNoMemory;
    if (status != DB_STATUS_OK) return Opened::kNoDatabase;
    detail::SharedLibrary held;
    uint64_t held_handle = 0;
    {
      std::unique_lock<detail::Gate> lock(gate_);
      held = std::exchange(library_, module.library_);
      held_handle = std::exchange(handle_, handle);
      open_.store(true, std::memory_order_release);
    }
    if (held != nullptr) held->record->db_close(held_handle);
    return Opened::kOpen;
  }

  // open; if the file cannot be read (kNoDatabase), db_set_file_open_error and open again, that
  // is, the system database now and at every later load of this library. Out of memory is no
  // reason to give up the downloadable database and is returned.
  Opened open_with_fallback(const Module& module) {
    const Opened opened = open(module);
    if (opened != Opened::kNoDatabase) return opened;
    module.set_file_open_error();
    return open(module);
  }

  bool is_open() const { return open_.load(std::memory_order_acquire); }

  // db_close for this guard's open, after every ask in flight on it has returned; later calls do
  // nothing. The library is unloaded here if nothing else shares it.
  void close() {
    // Cleared before the lock, so that asks arriving from now on turn back instead of keeping
    // the lock shared forever.
    open_.store(false, std::memory_order_release);
    detail::SharedLibrary held;
    uint64_t held_handle = 0;
    {
      std::unique_lock<detail::Gate> lock(gate_);
      held = std::move(library_);
      held_handle = std::exchange(handle_, 0);
    }
    if (held != nullptr) held->record->db_close(held_handle);
  }

  // A single pair through db_query, with no query record; more through a query record made,
  // executed and freed here.
  Answer ask(const QueryBuilder& query) const {
    if (query.refusal() != Refusal::kNone) return {Outcome::kRefused, query.refusal()};
    if (query.pairs() > 1) return run_once(query, &t_db_interface::db_query_execute);
    Reader reader(*this);
    if (!reader.open()) return {Outcome::kStoreClosed, Refusal::kNone};
    uint16_t result = DB_RESULT_NO_MATCH;
    const int32_t status =
        library_->record->db_query(handle_, 0, query.id(), query.key(0), query.value(0), &result);
    return detail::answer_of(status, result);
  }

  // As ask, through db_query_execute_match_and_range: a KEY_DID_PROD_ID_RANGE pair is also
  // tested against the lines' product-id ranges. Always through a query record.
  Answer ask_match_and_range(const QueryBuilder& query) const {
    if (query.refusal() != Refusal::kNone) return {Outcome::kRefused, query.refusal()};
    return run_once(query, &t_db_interface::db_query_execute_match_and_range);
  }

  // A query record made earlier, run through db_query_execute or
  // db_query_execute_match_and_range. Refused (kOtherModule) when another module made it.
  Answer ask(const Query& query) const { return run(query, &t_db_interface::db_query_execute); }
  Answer ask_match_and_range(const Query& query) const {
    return run(query, &t_db_interface::db_query_execute_match_and_range);
  }

  // A query record of `query` to ask many times: db_query_create and one db_query_add_key per
  // further pair. When it cannot be made, nothing is left allocated and the Query answers why.
  Query make(const QueryBuilder& query) const {
    Query made;
    if (query.refusal() != Refusal::kNone) {
      made.unmade_ = {Outcome::kRefused, query.refusal()};
      return made;
    }
    Reader reader(*this);
    if (!reader.open())
      made.unmade_ = {Outcome::kStoreClosed, Refusal::kNone};
    else if (const int32_t status = create(query, &made); status != DB_STATUS_OK)
      made.unmade_ = detail::answer_of(status, DB_RESULT_NO_MATCH);
    return made;
  }

 private:
  // Holds the guard's gate shared for one ask, so that close waits for it.
  class Reader {
   public:
    explicit Reader(const Store& store) : lock_(store.gate_, std::defer_lock) {
      if (!store.is_open()) return;
#ifdef IOP_DB_HOST_KIT_TEST_HOOKS
      if (detail::before_ask_takes_gate != nullptr) detail::before_ask_takes_gate();
#endif
      lock_.lock();
      // Again under the gate: a close may have run since the test above.
      open_ = store.library_ != nullptr;
    }
    bool open() const {
      return open_;
    }

   private:
    std::shared_lock<detail::Gate> lock_;
    bool open_ = false;
  };

  // Under a Reader: the module's status; on DB_STATUS_OK `made` holds the record, otherwise
  // nothing is left allocated.
  int32_t create(const QueryBuilder& query, Query* made) const {
    const t_db_interface& record = *library_->record;
    void* created = nullptr;
    int32_t status = record.db_query_create(0, query.id(), query.key(0), query.value(0), &created);
    if (status != DB_STATUS_OK) return status;
    for (int i = 1; i < query.pairs() && status == DB_STATUS_OK; ++i)
      status = record.db_query_add_key(created, query.key(i), query.value(i));
    if (status != DB_STATUS_OK) {
      record.db_query_free(created);
      return status;
    }
    made->library_ = library_;
    made->record_ = created;
    return DB_STATUS_OK;
  }

  Answer run_once(const QueryBuilder& query, t_db_query_execute t_db_interface::*operation) const {
    Reader reader(*this);
    if (!reader.open()) return {Outcome::kStoreClosed, Refusal::kNone};
    Query made;
    const int32_t created = create(query, &made);
    if (created != DB_STATUS_OK) return detail::answer_of(created, DB_RESULT_NO_MATCH);
    uint16_t result = DB_RESULT_NO_MATCH;
    const int32_t status = (library_->record->*operation)(handle_, made.record_, &result);
    return detail::answer_of(status, result);
  }

  Answer run(const Query& query, t_db_query_execute t_db_interface::*operation) const {
    if (!query.made()) return query.unmade_;
    Reader reader(*this);
    if (!reader.open()) return {Outcome::kStoreClosed, Refusal::kNone};
    if (query.library_->record != library_->record)
      return {Outcome::kRefused, Refusal::kOtherModule};
    uint16_t result = DB_RESULT_NO_MATCH;
    const int32_t status = (library_->record->*operation)(handle_, query.record_, &result);
    return detail::answer_of(status, result);
  }

  void take(Store& other) {
    library_ = std::move(other.library_);
    handle_ = std::exchange(other.handle_, 0);
    open_.store(other.open_.exchange(false, std::memory_order_acq_rel), std::memory_order_release);
  }

  mutable detail::Gate gate_;
  std::atomic<bool> open_{false};  // false from close's start; asks seeing it do not queue up
  detail::SharedLibrary library_;  // under gate_
  uint64_t handle_ = 0;            // under gate_
};

}  // namespace iop_db::host

#endif  // IOP_DB_HOST_H
