// Candidates come from the lines that differ, since only they can make an answer differ; lines
// whose conditions are the same give the same candidates, so each is taken once, and no
// candidate is asked twice. In this order:
//  1. for each such line, a query that meets all its conditions (a value built from each
//     pattern, with "*" standing for nothing and then for one character), the same with one
//     condition left out, and, for lines with range bounds, match-and-range queries with a
//     product id on each side of every bound;
//  2. for each line, the same with "*" values: a "*" in the string fits any pattern once the
//     comparison reaches it, which meets conditions whose value no text fits (a pattern that
//     ends in a character cut short); all "*", the built values with a "*" for such an end, and
//     one condition at a time with its built value while the others keep "*";
//  3. for each line, the built queries with one pair given twice in the place of another;
//  4. a query that fits no condition, then every choice of up to five pairs out of the pieces
//     above, smallest first.
// Stages 1 to 3 take each line first with its own keys, then, for a key that holds a wildcard,
// with a concrete query key that fits it and no other line's key (the query key "*" fits the
// line keys "*", "NAME" and "ADDR" alike; "X" fits only "*"), then with wide keys ("*", a "_"
// for each character) that let one pair count for several conditions.
// Each is answered by what the caller looks for: diff by the scans' walk over both sides (and it
// asks the module itself before it shows one), test's suggestions by the line that decides.
//
// The work is counted before each walk (walk_cost.h). A candidate that costs more than one may is
// not asked; once the id's or the whole budget cannot pay for the next one, the search ends.
// Either way it says that it stopped.
#include "proof/witness_search.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <set>
#include <string_view>
#include <unordered_set>

#include "base/query_args.h"
#include "database/scan_walk.h"
#include "iop_db.h"
#include "text/like_compare.h"
#include "text/line_count.h"

namespace iop_db_tool {

namespace {

constexpr size_t kMaxPieces = 24;
constexpr int kMaxCandidates = 5000;
// What one id, and one candidate within it, may spend of the diff's budget, so that a hard id
// leaves work for the others.
constexpr int64_t kIdSteps = int64_t{100} * 1000 * 1000;
constexpr int64_t kCandidateSteps = int64_t{25} * 1000 * 1000;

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

// The length of `text` up to a last character that the reading rule cuts short at its end (the
// lead byte announces more bytes than remain), or all of it when there is none.
size_t whole_length(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto length =
        static_cast<size_t>(iop_db::pattern_char_length(static_cast<uint8_t>(text[i])));
    if (i + length > text.size()) return i;
    i += length;
  }
  return i;
}

// `text` as a query key that fits it character for character: wildcards and escapes escaped.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '*' || c == '_' || c == '\\') out += '\\';
    out += c;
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

// A query value that the pattern fits where it ends in a character cut short, which no string
// character fits: the value up to it, then a "*", which the comparison meets there and fits.
std::string value_cut(const char* pattern, const char* fill) {
  const size_t whole = whole_length(pattern);
  if (pattern[whole] == '\0') return value_for(pattern, fill);
  return value_for(std::string(pattern, whole).c_str(), fill) + "*";
}

// A query value that every non-empty pattern fits: the comparison reads one pattern character
// and meets the string's "*". An empty pattern fits only the empty value.
std::string star_for(const char* pattern) {
  return *pattern == '\0' ? "" : "*";
}

class Search {
 public:
  Search(std::string_view id, const WalkCost& cost, SearchBudget* budget, const Wanted& wanted)
      : id_(id), cost_(cost), budget_(budget), wanted_(wanted) {}

  // Asks one candidate unless it was asked before or costs more than one may; true once one is
  // found or the search must end.
  bool ask(const std::vector<Pair>& pairs, bool range) {
    if (done()) return true;
    if (pairs.empty() || pairs.size() > MAX_KVP) return false;
    if (!seen_.insert(fingerprint(pairs, range)).second) return false;
    if (++considered_ > kMaxCandidates) return stop();
    Candidate candidate{range, {}, {}};
    for (const Pair& p : pairs) {
      candidate.keys.push_back(p.key);
      candidate.values.push_back(p.value);
    }
    const iop_db::t_kvp query = query_record(id_.c_str(), candidate.keys, candidate.values);
    const int64_t steps = cost_.steps(query, range);
    if (steps > kCandidateSteps) {
      stopped_ = true;
      return false;
    }
    if (!spend(steps)) return stop();
    ++candidates_;
    if (wanted_(query, range ? iop_db::ScanMode::kRange : iop_db::ScanMode::kPlain))
      found_ = std::move(candidate);
    return done();
  }

  // A query key that fits the line key `key`: the key itself when it fits itself (a "\\" in it
  // does not), otherwise the key with its wildcards and escapes escaped; where the key ends in
  // a character cut short, which no pattern character fits, that character becomes a "_",
  // which steps over it; "*", which fits every key, where none of these fits or the search
  // cannot afford to find out.
  std::string key_for(const char* key) {
    if (fits(key, key)) return key;
    const std::string_view whole(key, whole_length(key));
    std::string out = escaped(whole);
    if (whole.size() < strlen(key)) out += '_';
    return fits(out.c_str(), key) ? out : "*";
  }

  // The query keys to try for the line key `key`, the first preferred. A key that holds a
  // wildcard fits far more than itself as a pattern ("*" fits every key), so the sides of a
  // change that only such a key tells apart would answer alike. Where the comparison meets a "*"
  // of the line key, any pattern character fits it: a concrete key that runs up to it and then
  // differs from every key of `others` fits this key and none of those. Then the key with its
  // wildcards escaped, which fits it character for character; then key_for's.
  std::vector<std::string> keys_for(const char* key, const std::vector<const char*>& others) {
    std::vector<std::string> out;
    const auto add = [&](std::string candidate) {
      if (std::find(out.begin(), out.end(), candidate) == out.end() && fits(candidate.c_str(), key))
        out.push_back(std::move(candidate));
    };
    // The first "*" that the comparison meets is the first at which such a key fits.
    for (const char* star = strchr(key, '*'); star != nullptr; star = strchr(star + 1, '*')) {
      const std::string prefix = escaped(std::string_view(key, static_cast<size_t>(star - key)));
      if (!fits((prefix + "X").c_str(), key)) continue;
      for (const char* tail : {"X", "Y", "Z", "K0", "K1"}) {
        const std::string candidate = prefix + tail;
        const bool alone = std::none_of(others.begin(), others.end(), [&](const char* other) {
          return strcmp(other, key) != 0 && fits(candidate.c_str(), other);
        });
        if (alone) {
          add(candidate);
          break;
        }
      }
      break;
    }
    if (strpbrk(key, "*_") != nullptr) add(escaped(key));
    add(key_for(key));
    return out;
  }

  // Query keys that fit other keys too, so that one pair counts for several conditions: "*",
  // and the run of "_" that fits the key, which fits every key of as many characters.
  std::vector<std::string> wide_keys_for(const char* key) {
    std::vector<std::string> out;
    if (strcmp(key, "*") != 0 && fits("*", key)) out.emplace_back("*");
    for (std::string run = "_"; run.size() <= strlen(key); run += '_')
      if (fits(run.c_str(), key)) {
        if (run != key) out.push_back(std::move(run));
        break;
      }
    return out;
  }

  // The plain query, then, when a pair carries a product id, the match-and-range one.
  bool ask_both(const std::vector<Pair>& pairs) {
    if (ask(pairs, false)) return true;
    for (const Pair& p : pairs)
      if (p.key == DB_KEY_PRODUCT_ID_RANGE) return ask(pairs, true);
    return false;
  }

  bool done() const { return found_.has_value() || ended_; }

  CandidateOutcome outcome() const { return {found_, candidates_, !found_ && stopped_}; }

 private:
  bool stop() {
    stopped_ = ended_ = true;
    return true;
  }

  // Takes `steps` from the id's and the diff's budgets; false, taking nothing, when either
  // holds less.
  bool spend(int64_t steps) {
    if (steps > id_steps_left_ || steps > budget_->steps_left) return false;
    id_steps_left_ -= steps;
    budget_->steps_left -= steps;
    return true;
  }

  bool fits(const char* pattern, const char* string) {
    const int64_t steps = compare_steps(pattern, string);
    return steps <= kCandidateSteps && spend(steps) && iop_db::icuLikeCompare(pattern, string);
  }

  // Two candidates with the same fingerprint are taken as one: a collision leaves one unasked,
  // alike on every machine.
  static size_t fingerprint(const std::vector<Pair>& pairs, bool range) {
    const std::hash<std::string_view> hash;
    size_t h = range;
    for (const Pair& p : pairs) {
      h = h * 1000003 ^ hash(p.key);
      h = h * 1000003 ^ hash(p.value);
    }
    return h;
  }

  const std::string id_;
  const WalkCost& cost_;
  SearchBudget* const budget_;
  const Wanted& wanted_;
  int64_t id_steps_left_ = kIdSteps;
  std::unordered_set<size_t> seen_;
  std::optional<Candidate> found_;
  int considered_ = 0;
  int candidates_ = 0;
  bool stopped_ = false;  // some candidate was not asked
  bool ended_ = false;    // no more candidates are asked
};

void add_piece(const Pair& pair, std::vector<Pair>* pieces) {
  if (pieces->size() < kMaxPieces &&
      std::find(pieces->begin(), pieces->end(), pair) == pieces->end())
    pieces->push_back(pair);
}

std::string product_id(int32_t bound, int step) {
  const int64_t id = std::clamp<int64_t>(int64_t{bound} + step, INT32_MIN, INT32_MAX);
  return std::to_string(id);
}

// The pairs, then the pairs with one left out: a pair that fits a condition of the other side
// too (a "_" key fits every key of one character) may be what makes both sides match.
bool ask_fewer(const std::vector<Pair>& pairs, Search* search) {
  if (search->ask(pairs, false)) return true;
  for (size_t left_out = 0; pairs.size() > 1 && left_out < pairs.size(); ++left_out) {
    std::vector<Pair> fewer = pairs;
    fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(left_out));
    if (search->ask(fewer, false)) return true;
  }
  return false;
}

// The pairs with one given in the place of another: a pair given twice counts twice, and so
// can stand in for a condition that no pair fits alone.
bool ask_twice(const std::vector<Pair>& pairs, Search* search) {
  for (size_t left_out = 0; left_out < pairs.size(); ++left_out)
    for (size_t twice = 0; twice < pairs.size(); ++twice) {
      if (twice == left_out) continue;
      std::vector<Pair> other = pairs;
      other[left_out] = pairs[twice];
      if (search->ask(other, false)) return true;
    }
  return false;
}

// The query that gives each condition of `line` the value `built` makes of it, with each fill in
// turn, and the same with one pair left out.
bool ask_built(const iop_db::t_kvp& line, const std::vector<std::string>& keys,
               std::string (*built)(const char*, const char*), std::vector<Pair>* pieces,
               Search* search) {
  for (const char* fill : {"", "x"}) {
    std::vector<Pair> pairs;
    for (int j = 0; j < line.nbr_kvp; ++j) {
      pairs.push_back({keys[j], built(line.value[j], fill)});
      add_piece(pairs.back(), pieces);
    }
    if (pairs.empty()) pairs.push_back(kNothing);
    if (ask_fewer(pairs, search)) return true;
  }
  return false;
}

// Queries that meet one differing line, or all but one of its conditions. A line with range
// bounds is tried first with product ids, which is what its bounds are for.
bool ask_line(const iop_db::t_kvp& line, const std::vector<std::string>& keys,
              const std::vector<std::string>& products, std::vector<Pair>* pieces, Search* search) {
  std::vector<Pair> others;
  for (int j = 0; j < line.nbr_kvp; ++j)
    if (!is_bound(line.key[j])) others.push_back({keys[j], value_for(line.value[j], "")});
  for (size_t i = 0; static_cast<int>(others.size()) < line.nbr_kvp && i < products.size(); ++i) {
    std::vector<Pair> pairs = others;
    pairs.push_back({DB_KEY_PRODUCT_ID_RANGE, products[i]});
    if (search->ask(pairs, true)) return true;
  }
  return ask_built(line, keys, value_for, pieces, search);
}

// Queries that meet one differing line through "*" values: all of them "*"; each value as far
// as a character cut short and then "*", with one pair left out in turn; then one condition at a
// time given its built value while the others keep "*", so that the condition on which the sides
// differ decides alone.
bool ask_line_starred(const iop_db::t_kvp& line, const std::vector<std::string>& keys,
                      std::vector<Pair>* pieces, Search* search) {
  if (line.nbr_kvp == 0) return false;
  std::vector<Pair> starred;
  for (int j = 0; j < line.nbr_kvp; ++j) starred.push_back({keys[j], star_for(line.value[j])});
  if (search->ask(starred, false)) return true;
  if (ask_built(line, keys, value_cut, pieces, search)) return true;
  for (int j = 0; j < line.nbr_kvp; ++j) {
    add_piece(starred[j], pieces);
    for (const char* fill : {"", "x"}) {
      for (const auto& built : {value_for, value_cut}) {
        std::vector<Pair> one = starred;
        one[j].value = built(line.value[j], fill);
        if (search->ask(one, false)) return true;
      }
    }
  }
  return false;
}

// The differing lines, each set of conditions once, in the order diff lists them.
std::vector<const iop_db::t_kvp*> distinct_lines(const IdChange& change) {
  const auto less = [](const Conditions* a, const Conditions* b) { return *a < *b; };
  std::set<const Conditions*, decltype(less)> seen(less);
  std::vector<const iop_db::t_kvp*> out;
  for (const auto* side : {&change.old_only, &change.new_only})
    for (const EffectiveLine* line : *side)
      if (seen.insert(&line->conditions).second) out.push_back(&line->line.record);
  return out;
}

// A line's sets of query keys, one key for each condition.
using KeyChoices = std::vector<std::vector<std::string>>;

// `first` with one key in turn given each of its alternatives.
void add_changed(const std::vector<std::string>& first,
                 const std::vector<std::vector<std::string>>& alternatives, KeyChoices* out) {
  for (size_t j = 0; j < alternatives.size(); ++j)
    for (const std::string& other : alternatives[j]) {
      if (other == first[j]) continue;
      out->push_back(first);
      out->back()[j] = other;
    }
}

// The queries of the first three kinds for each line, with each of its choices of keys.
bool ask_lines(const std::vector<const iop_db::t_kvp*>& differing,
               const std::vector<KeyChoices>& choices, const std::vector<std::string>& products,
               std::vector<Pair>* pieces, Search* search) {
  for (size_t n = 0; n < differing.size(); ++n)
    for (const auto& keys : choices[n])
      if (ask_line(*differing[n], keys, products, pieces, search)) return true;
  for (size_t n = 0; n < differing.size(); ++n)
    for (const auto& keys : choices[n])
      if (ask_line_starred(*differing[n], keys, pieces, search)) return true;
  for (size_t n = 0; n < differing.size(); ++n)
    for (const auto& keys : choices[n])
      for (const auto& built : {value_for, value_cut})
        for (const char* fill : {"", "x"}) {
          std::vector<Pair> pairs;
          for (int j = 0; j < differing[n]->nbr_kvp; ++j)
            pairs.push_back({keys[j], built(differing[n]->value[j], fill)});
          if (ask_twice(pairs, search)) return true;
        }
  return false;
}

}  // namespace

CandidateOutcome search_candidates(std::string_view id,
                                   const std::vector<const iop_db::t_kvp*>& differing,
                                   const WalkCost& cost, SearchBudget* budget,
                                   const Wanted& wanted) {
  std::vector<std::string> products;
  for (const iop_db::t_kvp* r : differing) {
    for (int j = 0; j < r->nbr_kvp; ++j) {
      if (!is_bound(r->key[j])) continue;
      for (const int step : {-1, 0, 1}) {
        const std::string id = product_id(iop_db::read_decimal(r->value[j]), step);
        if (std::find(products.begin(), products.end(), id) == products.end())
          products.push_back(id);
      }
    }
  }

  Search search(id, cost, budget, wanted);
  // Each line's choices of query keys, found once (finding one may cost comparisons): first its
  // preferred keys and the same with one key in turn given another that fits it alike, then,
  // only if none of those is the one, with one key in turn given a wide one.
  std::vector<const char*> all_keys;
  for (const iop_db::t_kvp* line : differing)
    for (int j = 0; j < line->nbr_kvp; ++j) all_keys.push_back(line->key[j]);
  std::vector<KeyChoices> choices;
  for (const iop_db::t_kvp* line : differing) {
    std::vector<std::vector<std::string>> options;
    std::vector<std::string> first;
    for (int j = 0; j < line->nbr_kvp; ++j) {
      options.push_back(search.keys_for(line->key[j], all_keys));
      first.push_back(options.back().empty() ? "*" : options.back()[0]);
    }
    choices.push_back({first});
    add_changed(first, options, &choices.back());
  }
  std::vector<Pair> pieces;
  if (ask_lines(differing, choices, products, &pieces, &search)) return search.outcome();
  for (size_t n = 0; n < differing.size(); ++n) {
    std::vector<std::vector<std::string>> wide;
    for (int j = 0; j < differing[n]->nbr_kvp; ++j)
      wide.push_back(search.wide_keys_for(differing[n]->key[j]));
    const std::vector<std::string> first = choices[n][0];
    choices[n].clear();
    add_changed(first, wide, &choices[n]);
  }
  if (ask_lines(differing, choices, products, &pieces, &search)) return search.outcome();
  if (search.ask({kNothing}, false)) return search.outcome();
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
      if (search.ask_both(pairs)) return search.outcome();
      size_t k = size;
      while (k > 0 && at[k - 1] == pieces.size() - 1) --k;
      if (k == 0) break;
      ++at[k - 1];
      for (size_t m = k; m < size; ++m) at[m] = at[k - 1];
    }
  }
  return search.outcome();
}

SearchOutcome find_witness(const IdChange& change, const LoadedDatabase& old_db,
                           const LoadedDatabase& new_db, SearchBudget* budget) {
  WalkCost cost;
  cost.add(old_db, change.id);
  cost.add(new_db, change.id);
  bool old_match = false, new_match = false;
  const Wanted differ = [&](const iop_db::t_kvp& query, iop_db::ScanMode mode) {
    old_match = find_deciding_line(old_db, query, mode).has_value();
    new_match = find_deciding_line(new_db, query, mode).has_value();
    return old_match != new_match;
  };
  const CandidateOutcome found =
      search_candidates(change.id, distinct_lines(change), cost, budget, differ);
  if (!found.found) return {std::nullopt, found.candidates, found.stopped};
  const Candidate& c = *found.found;
  return {Witness{c.range, c.keys, c.values, old_match, new_match}, found.candidates, false};
}

}  // namespace iop_db_tool
