// The line format: a comment line starts with '#', '-' or '/'; any other line is a query id and up
// to MAX_KVP space-separated key=value conditions. The parser writes NULs into the line and never
// reads or writes outside it; it reads each token once, noting its "=" and quotes on the way.
#include "text/line_parser.h"

#include <cassert>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "text/line_format.h"
#include "text/log.h"

namespace iop_db {

namespace {

// What a byte means inside a token: most bytes mean nothing, so a token is read in one pass that
// stops only at these.
enum : uint8_t { kOrdinary = 0, kTokenEnd = 1, kEquals = 2, kQuote = 4 };

struct ByteClasses {
  uint8_t of[256];
  constexpr ByteClasses() : of() {
    of[static_cast<uint8_t>('\0')] = kTokenEnd;
    of[static_cast<uint8_t>(' ')] = kTokenEnd;
    of[static_cast<uint8_t>('=')] = kEquals;
    of[static_cast<uint8_t>('"')] = kQuote;
  }
};
constexpr ByteClasses kClasses;

// One token, found in the pass that also counts its "=" and notes its quotes.
struct Token {
  char* start;
  char* end;  // the space or NUL after it
  char* equals;
  int equals_count;
  bool quoted;
};

char* skip_spaces(char* p) {
  while (*p == ' ') ++p;
  return p;
}

#if defined(__SSE2__) || defined(__ARM_NEON)
// Where the platform has 16-byte vectors, a token is read a block at a time while a whole block
// lies inside the readable bytes; each byte class becomes a mask with kBitsPerByte bits per byte,
// of which only the top one is kept, so that a count of bits is a count of bytes.
constexpr size_t kBlock = 16;
// A block read from anywhere up to a line's NUL stays inside the padding the index gives.
static_assert(kParsePadding + 1 >= kBlock);

struct BlockMasks {
  uint64_t end;
  uint64_t equals;
  uint64_t quotes;
};

#if defined(__SSE2__)
constexpr int kBitsPerByte = 1;

BlockMasks block_masks(const char* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const auto mask = [](__m128i of, char c) {
    return static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(of, _mm_set1_epi8(c))));
  };
  // Only a space (0x20) and NUL become a space when 0x20 is set in them.
  return {mask(_mm_or_si128(bytes, _mm_set1_epi8(' ')), ' '), mask(bytes, '='), mask(bytes, '"')};
}
#else
constexpr int kBitsPerByte = 4;

BlockMasks block_masks(const char* p) {
  const uint8x16_t bytes = vld1q_u8(reinterpret_cast<const uint8_t*>(p));
  // Narrowing each 16-bit lane by 4 leaves four bits per byte in one 64-bit word.
  const auto mask = [](uint8x16_t of, char c) {
    const uint8x16_t equal = vceqq_u8(of, vdupq_n_u8(static_cast<uint8_t>(c)));
    const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(equal), 4);
    return vget_lane_u64(vreinterpret_u64_u8(nibbles), 0) & 0x8888888888888888ull;
  };
  // Only a space (0x20) and NUL become a space when 0x20 is set in them.
  return {mask(vorrq_u8(bytes, vdupq_n_u8(' ')), ' '), mask(bytes, '='), mask(bytes, '"')};
}
#endif

// Reads `token` from *p in whole blocks while they are readable. True when its end was found;
// otherwise *p is where the byte loop goes on.
__attribute__((always_inline)) inline bool read_blocks(char** p, const char* readable_end,
                                                       Token* token) {
  for (; static_cast<size_t>(readable_end - *p) >= kBlock; *p += kBlock) {
    BlockMasks masks = block_masks(*p);
    // Only the bytes before the token's end count.
    const uint64_t before = masks.end != 0 ? (masks.end & (0 - masks.end)) - 1 : ~uint64_t{0};
    masks.equals &= before;
    if (masks.equals != 0) {
      token->equals = *p + (63 - __builtin_clzll(masks.equals)) / kBitsPerByte;
      for (; masks.equals != 0; masks.equals &= masks.equals - 1) ++token->equals_count;
    }
    if ((masks.quotes & before) != 0) token->quoted = true;
    if (masks.end != 0) {
      token->end = *p + __builtin_ctzll(masks.end) / kBitsPerByte;
      return true;
    }
  }
  return false;
}
#else
// Without 16-byte vectors every byte goes through the byte loop.
bool read_blocks(char**, const char*, Token*) {
  return false;
}
#endif

// `p` is at a byte that is neither a space nor NUL; `readable_end` is where the bytes that may be
// read end, at or after the line's NUL.
__attribute__((always_inline)) inline void read_token(char* p, const char* readable_end,
                                                      Token* token) {
  token->start = p;
  token->equals = nullptr;
  token->equals_count = 0;
  token->quoted = false;
  if (read_blocks(&p, readable_end, token)) return;
  for (;; ++p) {
    const uint8_t kind = kClasses.of[static_cast<uint8_t>(*p)];
    if (kind == kOrdinary) continue;
    if (kind == kTokenEnd) break;
    if (kind == kEquals) {
      token->equals = p;
      ++token->equals_count;
    } else {
      token->quoted = true;
    }
  }
  token->end = p;
}

// Like strtok_r with " " as the delimiter: the space that ends a token becomes NUL. Returns where
// the next token is looked for.
char* cut_token(const Token& token) {
  char* next = token.end;
  if (*next == ' ') *next++ = '\0';
  return next;
}

// Tells a tool's quiet parse why and where it stopped; the module's own parses pass no `stop`.
inline void note_stop(ParseStopAt* stop, ParseStop why, const char* line,
                      const char* token = nullptr, size_t length = 0, int equals = 0) {
  if (stop == nullptr) return;
  *stop = {why, token == nullptr ? 0 : static_cast<uint32_t>(token - line),
           static_cast<uint32_t>(length), static_cast<uint32_t>(equals)};
}

// Quotes protect nothing: the text becomes its first run of bytes without a double quote.
char* strip_quotes(char* text) {
  for (char* p = text; *p != '\0'; ++p)
    if (*p == '"') *p = ' ';
  while (*text == ' ') ++text;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == ' ') {
      *p = '\0';
      break;
    }
  }
  return text;
}

// The last step of a usable line's parse, once every condition is cut: removes the quotes of the
// conditions that have them, notes where each key and value ends, and traces each condition.
// `value_end` holds the NUL after each value as cut, before its quotes are removed.
__attribute__((always_inline)) inline void finish_conditions(t_kvp* record, const bool* quoted,
                                                             char** value_end, bool quiet,
                                                             PieceEnds* ends) {
  for (int i = 0; i < record->nbr_kvp; ++i) {
    char* key_end = record->value[i] - 1;
    if (quoted[i]) {
      record->key[i] = strip_quotes(record->key[i]);
      record->value[i] = strip_quotes(record->value[i]);
      key_end = record->key[i] + strlen(record->key[i]);
      value_end[i] = record->value[i] + strlen(record->value[i]);
    }
    if (ends != nullptr) {
      ends->key[i] = key_end;
      ends->value[i] = value_end[i];
    }
    if (!quiet)
      log_trace("%s: QUERY ID %s %s=%s", "evaluate_line", record->id, record->key[i],
                record->value[i]);
  }
}

// What a parse does with the messages of its line: write them, as a scan's parse does, or write
// none and tell through `writes_error` whether it would have written an error.
enum class Messages { kWrite, kTellError };

// `ends`, when not null, gets where the record's texts end. Inlined into each entry point, so that
// each gets the parse with its own mode folded in.
__attribute__((always_inline)) inline int parse_line(char* line, const char* readable_end,
                                                     Messages messages, t_kvp* record,
                                                     bool* writes_error, ParseStopAt* stop,
                                                     PieceEnds* ends) {
  const bool quiet = messages == Messages::kTellError;
  assert(quiet == (writes_error != nullptr));
  if (quiet) *writes_error = false;
  if (starts_comment(line[0])) {
    note_stop(stop, ParseStop::kComment, line);
    return 0;
  }
  if (!quiet) log_trace("%s: line=%s", "evaluate_line", line);

  record->nbr_kvp = 0;
  char* cursor = skip_spaces(line);
  // A line of only spaces has no query id to compare: skip it like an empty line.
  if (*cursor == '\0') {
    record->id = nullptr;
    note_stop(stop, ParseStop::kNoId, line);
    return 0;
  }
  Token token;
  read_token(cursor, readable_end, &token);
  record->id = token.start;
  if (ends != nullptr) ends->id = token.end;
  cursor = cut_token(token);

  note_stop(stop, ParseStop::kAllTaken, line);
  bool quoted[MAX_KVP];
  char* value_end[MAX_KVP];  // the NUL after each value, before its quotes are removed
  for (cursor = skip_spaces(cursor); *cursor != '\0'; cursor = skip_spaces(cursor)) {
    read_token(cursor, readable_end, &token);
    cursor = cut_token(token);
    char* end = token.end;
    while (end > token.start && end[-1] == '\r') *--end = '\0';
    if (end - token.start < kMinConditionLength) {
      note_stop(stop, ParseStop::kShortToken, line, token.start,
                static_cast<size_t>(end - token.start));
      break;
    }

    if (token.equals_count != 1) {
      note_stop(stop, ParseStop::kRejected, line, token.start,
                static_cast<size_t>(end - token.start), token.equals_count);
      if (quiet)
        *writes_error = true;
      else
        log_error("%s: exception invalid, ignored [%s]", "check_kvp", token.start);
      return 0;
    }
    // A leading '=' leaves an empty key inside the token.
    *token.equals = '\0';
    record->key[record->nbr_kvp] = token.start;
    record->value[record->nbr_kvp] = token.equals + 1;
    quoted[record->nbr_kvp] = token.quoted;
    value_end[record->nbr_kvp] = end;
    if (++record->nbr_kvp == MAX_KVP) {
      if (const char* next = skip_spaces(cursor); *next != '\0') {
        if (stop != nullptr) note_stop(stop, ParseStop::kTooMany, line, next, strcspn(next, " "));
        if (quiet)
          *writes_error = true;
        else
          log_error("%s: too many keyvaluepairs in exception", "evaluate_line");
      }
      break;
    }
  }

  finish_conditions(record, quoted, value_end, quiet, ends);
  return 1;
}

}  // namespace

int evaluate_line(char* line, t_kvp* record) {
  return parse_line(line, line + strlen(line) + 1, Messages::kWrite, record, nullptr, nullptr,
                    nullptr);
}

int parse_line_quietly(char* line, t_kvp* record, bool* writes_error, ParseStopAt* stop) {
  return parse_line(line, line + strlen(line) + 1, Messages::kTellError, record, writes_error, stop,
                    nullptr);
}

int parse_padded_line(char* line, size_t readable, t_kvp* record, bool* writes_error,
                      PieceEnds* ends) {
  return parse_line(line, line + readable, Messages::kTellError, record, writes_error, nullptr,
                    ends);
}

}  // namespace iop_db
