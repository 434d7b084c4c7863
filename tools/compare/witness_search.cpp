// Candidates come from the lines that differ, since only they can make an answer differ: for
// each such line a query that meets all its conditions (a value built from each pattern, with
// "*" standing for nothing and then for one character), the same with one condition left out,
// and, for lines with range bounds, match-and-range queries with a product id on each side of
// every bound. Then every choice of up to five pairs out of those pieces and a pair that fits
// nothing, smallest first, up to a fixed number of candidates. Each is answered by the scans' walk
// over both sides; diff asks the module itself before it shows one.
#include "compare/witness_search.h"

#include <algorithm>
#include <climits>

#include "cli/query_args.h"
#include "database/scan_walk.h"
#include "iop_db.h"
#include "text/like_compare.h"
#include "text/line_count.h"

namespace iop_db_tool {

namespace {

constexpr size_t kMaxPieces = 24;
constexpr int kMaxCandidates = 5000;

struct Pair {
  std::string key;
  std::string value;
  bool operator==(const Pair& other) const { return key == other.key && value == other.value; }
};

// A pair that fits no condition of an ordinary line: it meets only lines without conditions.
const Pair kNothing{"NOKEY", "NOVALUE"};

bool is_bound(const char* key) {
  return iop_db::bound_named_by(key) != iop_db::Bound::kNone;
}

// A query key that fits the line key `key`: the key itself when it fits itself (a "\" in it
// does not), otherwise the key with its wildcards and escapes escaped.
std::string key_for(const char* key) {
  if (iop_db::icuLikeCompare(key, key)) return key;
  std::string out;
  for (const char* p = key; *p != '\0'; ++p) {
    if (*p == '*' || *p == '_' || *p == '\\') out += '\\';
    out += *p;
  }
  return out;
}

// A query value that the pattern fits: "*" becomes `fill`, "_" one character, an escaped
// character itself.
std::string value_for(const char* pattern, const char* fill) {
  std::string out;
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (*p == '\\' && p[1] != '\0')
      out += *++p;
    else if (*p == '*')
      out += fill;
    else if (*p == '_')
      out += 'x';
    else if (*p != '\\')
      out += *p;
  }
  return out;
}

class Search {
 public:
  Search(const IdChange& change, const LoadedDatabase& old_db, const LoadedDatabase& new_db)
      : old_db_(old_db), new_db_(new_db), id_(change.id) {}

  // Asks one candidate; true once a witness is found or the candidates are used up.
  bool ask(const std::vector<Pair>& pairs, bool range) {
    if (done()) return true;
    if (pairs.empty() || pairs.size() > MAX_KVP) return false;
    ++asked_;
    std::vector<std::string> keys, values;
    for (const Pair& p : pairs) {
      keys.push_back(p.key);
      values.push_back(p.value);
    }
    const iop_db::t_kvp query = query_record(id_.c_str(), keys, values);
    const iop_db::ScanMode mode = range ? iop_db::ScanMode::kRange : iop_db::ScanMode::kPlain;
    const bool old_match = walk_scan(old_db_, query, mode).has_value();
    const bool new_match = walk_scan(new_db_, query, mode).has_value();
    if (old_match != new_match)
      witness_ = Witness{range, std::move(keys), std::move(values), old_match, new_match};
    return done();
  }

  // The plain query, then, when a pair carries a product id, the match-and-range one.
  bool ask_both(const std::vector<Pair>& pairs) {
    if (ask(pairs, false)) return true;
    for (const Pair& p : pairs)
      if (p.key == DB_KEY_PRODUCT_ID_RANGE) return ask(pairs, true);
    return false;
  }

  bool done() const { return witness_.has_value() || asked_ >= kMaxCandidates; }
  const std::optional<Witness>& witness() const { return witness_; }

 private:
  const LoadedDatabase& old_db_;
  const LoadedDatabase& new_db_;
  const std::string id_;
  std::optional<Witness> witness_;
  int asked_ = 0;
};

std::string product_id(int32_t bound, int step) {
  const int64_t id = std::clamp<int64_t>(int64_t{bound} + step, INT32_MIN, INT32_MAX);
  return std::to_string(id);
}

// Queries that meet one differing line, or all but one of its conditions. A line with range
// bounds is tried first with product ids, which is what its bounds are for.
bool ask_line(const iop_db::t_kvp& line, const std::vector<std::string>& products,
              std::vector<Pair>* pieces, Search* search) {
  std::vector<Pair> others;
  for (int j = 0; j < line.nbr_kvp; ++j)
    if (!is_bound(line.key[j]))
      others.push_back({key_for(line.key[j]), value_for(line.value[j], "")});
  for (size_t i = 0; static_cast<int>(others.size()) < line.nbr_kvp && i < products.size(); ++i) {
    std::vector<Pair> pairs = others;
    pairs.push_back({DB_KEY_PRODUCT_ID_RANGE, products[i]});
    if (search->ask(pairs, true)) return true;
  }
  for (const char* fill : {"", "x"}) {
    std::vector<Pair> meets;
    for (int j = 0; j < line.nbr_kvp; ++j) {
      meets.push_back({key_for(line.key[j]), value_for(line.value[j], fill)});
      if (pieces->size() < kMaxPieces &&
          std::find(pieces->begin(), pieces->end(), meets.back()) == pieces->end())
        pieces->push_back(meets.back());
    }
    if (meets.empty()) meets.push_back(kNothing);
    if (search->ask(meets, false)) return true;
    for (size_t left_out = 0; meets.size() > 1 && left_out < meets.size(); ++left_out) {
      std::vector<Pair> fewer = meets;
      fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(left_out));
      if (search->ask(fewer, false)) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<Witness> find_witness(const IdChange& change, const LoadedDatabase& old_db,
                                    const LoadedDatabase& new_db) {
  std::vector<const EffectiveLine*> differing = change.old_only;
  differing.insert(differing.end(), change.new_only.begin(), change.new_only.end());
  std::vector<std::string> products;
  for (const EffectiveLine* line : differing) {
    const iop_db::t_kvp& r = line->line.record;
    for (int j = 0; j < r.nbr_kvp; ++j) {
      if (!is_bound(r.key[j])) continue;
      for (const int step : {-1, 0, 1}) {
        const std::string id = product_id(iop_db::read_decimal(r.value[j]), step);
        if (std::find(products.begin(), products.end(), id) == products.end())
          products.push_back(id);
      }
    }
  }

  Search search(change, old_db, new_db);
  std::vector<Pair> pieces;
  for (const EffectiveLine* line : differing)
    if (ask_line(line->line.record, products, &pieces, &search)) return search.witness();
  for (const std::string& id : products)
    if (pieces.size() < kMaxPieces) pieces.push_back({DB_KEY_PRODUCT_ID_RANGE, id});
  pieces.push_back(kNothing);

  // Every multiset of up to five pieces, smallest first: the counting rule counts a pair once
  // for each condition it fits, so a pair given twice can meet a line that it once cannot.
  for (size_t size = 1; size <= MAX_KVP; ++size) {
    std::vector<size_t> at(size, 0);
    for (;;) {
      std::vector<Pair> pairs;
      for (const size_t i : at) pairs.push_back(pieces[i]);
      if (search.ask_both(pairs)) return search.witness();
      size_t k = size;
      while (k > 0 && at[k - 1] == pieces.size() - 1) --k;
      if (k == 0) break;
      ++at[k - 1];
      for (size_t m = k; m < size; ++m) at[m] = at[k - 1];
    }
  }
  return search.witness();
}

}  // namespace iop_db_tool
