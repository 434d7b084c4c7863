// Any bytes as one line, cut at their first NUL as a scan would hand them over. The parser must
// return 0 or 1, leave a comment line's record alone, write nothing but NULs (and spaces for
// quotes) and only inside the line, and yield texts that lie inside the line in line order. With
// and without tracing it must give the same record.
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
};

Parse parse(const uint8_t* data, size_t size, int32_t verbose) {
  Parse p;
  p.buffer.assign(data, data + size);
  p.buffer.push_back('\0');
  memset(&p.record, 0xA5, sizeof p.record);
  iop_db_verbose = verbose;
  p.result = iop_db::evaluate_line(p.buffer.data(), &p.record);
  iop_db_verbose = 0;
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
  return 0;
}
