// Filler lines come from a fixed random sequence; the target lines are put in at fixed places:
// line t of a target id (of kTargetLines) sits in the middle of the t-th fifth of the file, so
// its first line is near the top and its last near the bottom.
#include "bench_database.h"

#include <cstdio>
#include <random>

namespace iop_db_bench {

namespace {

constexpr int kTargetLines = 5;
// A few malformed lines: two, and one more in every 2,000 lines.
constexpr int kMalformedEvery = 2000;

const char* const kKeys[] = {"NAME", "VENDOR", "PRODUCT", "VERSION", "ADDR", "LMP_VER", "COD"};
const char* const kValues[] = {"Carkit*",    "0x0a12", "0x0001",   "*Audio*",
                               "00:1A:7D:*", "6",      "0x240404", "Motorola*"};

// The target ids and their t-th line, for each (mode, pairs) scenario.
std::string target_id(iop_db::ScanMode mode, int pairs) {
  return std::string(mode == iop_db::ScanMode::kPlain ? "INTEROP_TARGET_PLAIN_"
                                                      : "INTEROP_TARGET_RANGE_") +
         std::to_string(pairs);
}

int low_bound(int t) {
  return 1000 * (t + 1);
}

std::string target_line(iop_db::ScanMode mode, int pairs, int t) {
  std::string line = target_id(mode, pairs);
  const std::string name = " NAME=Dev" + std::to_string(t) + "-*";
  const std::string range = " KEY_START_PROD_ID=" + std::to_string(low_bound(t)) +
                            " KEY_END_PROD_ID=" + std::to_string(low_bound(t) + 500);
  if (mode == iop_db::ScanMode::kPlain && pairs == 1) return line + name;
  if (mode == iop_db::ScanMode::kPlain)
    return line + name + " VENDOR=0x0a12 PRODUCT=0x000" + std::to_string(t) +
           " VERSION=* ADDR=00:11:22:*";
  if (pairs == 1) return line + range;
  return line + name + " VENDOR=0x0a12 VERSION=*" + range;
}

}  // namespace

std::string make_database(int lines, bool malformed) {
  std::mt19937 random(42);
  const int ids = lines / kTargetLines + 1;  // as many lines per id as the targets have
  std::string text = "# interoperability exceptions, generated\n";
  const int stride = lines / kTargetLines;
  int next_target = 0;
  for (int n = 0; n < lines; ++n) {
    // Each target id gets a line in the middle of every fifth of the file.
    if (next_target < kTargetLines && n >= stride * next_target + stride / 2) {
      for (iop_db::ScanMode mode : {iop_db::ScanMode::kPlain, iop_db::ScanMode::kRange})
        for (int pairs : {1, 5}) text += target_line(mode, pairs, next_target) + "\n";
      n += 3;
      ++next_target;
      continue;
    }
    const int kind = static_cast<int>(random() % 100);
    const std::string id = "INTEROP_DEVICE_" + std::to_string(random() % ids);
    if (malformed &&
        (n % kMalformedEvery == kMalformedEvery / 3 || n == lines / 3 || n == 2 * lines / 3)) {
      text += id + " NAME=\"My Car\"\n";  // malformed: the space splits the condition
      continue;
    }
    if (kind < 3) {
      text += "# " + id + " kept for older stacks\n";
      continue;
    }
    text += id;
    if (kind < 15) {
      const int low = static_cast<int>(random() % 5000);
      text += " VENDOR=0x0a12 KEY_START_PROD_ID=" + std::to_string(low) +
              " KEY_END_PROD_ID=" + std::to_string(low + 100);
    } else {
      const int conditions = static_cast<int>(random() % 5) + 1;
      for (int c = 0; c < conditions; ++c)
        text += std::string(" ") + kKeys[(c + random()) % 7] + "=" + kValues[random() % 8];
    }
    text += kind < 20 ? "\r\n" : "\n";
  }
  return text;
}

std::string make_short_lines(int lines) {
  std::string text;
  for (int n = 0; n < lines; ++n)
    text += "Q" + std::to_string(n % 100) + " A=" + std::to_string(n % 10) + "\n";
  return text;
}

namespace {

// The n-th of 62^4 distinct ids of four bytes.
std::string own_id(int n) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string id(4, '0');
  for (int i = 3; i >= 0; --i, n /= 62) id[static_cast<size_t>(i)] = kDigits[n % 62];
  return id;
}

// Lines of the realistic database's conditions, `conditions` each (0: one to five), of the ids
// that `id_of` gives.
template <class IdOf>
std::string make_conditions(int lines, int conditions, IdOf id_of) {
  std::mt19937 random(7);
  std::string text;
  for (int n = 0; n < lines; ++n) {
    text += id_of(n);
    const int count = conditions != 0 ? conditions : static_cast<int>(random() % 5) + 1;
    for (int c = 0; c < count; ++c)
      text += std::string(" ") + kKeys[(c + random()) % 7] + "=" + kValues[random() % 8];
    text += "\n";
  }
  return text;
}

}  // namespace

std::string make_one_id_per_line(int lines) {
  std::string text;
  for (int n = 0; n < lines; ++n) text += own_id(n) + "\n";
  return text;
}

std::string make_own_id_and_condition(int lines) {
  std::string text;
  for (int n = 0; n < lines; ++n) text += "Q" + own_id(n) + " A=1\n";
  return text;
}

std::string make_one_id_for_all(int lines) {
  return make_conditions(lines, 0, [](int) { return std::string("INTEROP_ONE_ID"); });
}

std::string make_five_conditions(int lines) {
  const int ids = lines / kTargetLines + 1;
  return make_conditions(lines, 5, [ids](int n) {
    return "INTEROP_DEVICE_" + std::to_string(static_cast<unsigned>(n) * 2654435761u % ids);
  });
}

iop_db_test::OwnedQuery make_query(iop_db::ScanMode mode, int pairs, Where where) {
  // Line t of the target fits exactly the query made for t; t = -1 fits no line.
  const int t = where == Where::kFirst ? 0 : where == Where::kLast ? kTargetLines - 1 : -1;
  const std::string device = "Dev" + std::to_string(t) + "-Kit";
  const std::string product = std::to_string(t < 0 ? 1 : low_bound(t) + 250);
  iop_db_test::OwnedQuery q{target_id(mode, pairs), {}};
  if (mode == iop_db::ScanMode::kPlain && pairs == 1) {
    q.pairs = {{"NAME", device}};
  } else if (mode == iop_db::ScanMode::kPlain) {
    q.pairs = {{"NAME", device},
               {"VENDOR", "0x0A12"},
               {"PRODUCT", "0x000" + std::to_string(t < 0 ? 0 : t)},
               {"VERSION", "3"},
               {"ADDR", "00:11:22:33:44:55"}};
  } else if (pairs == 1) {
    q.pairs = {{"KEY_DID_PROD_ID_RANGE", product}};
  } else {
    q.pairs = {{"NAME", device},
               {"VENDOR", "0x0A12"},
               {"VERSION", "3"},
               {"ADDR", "00:11:22:33:44:55"},
               {"KEY_DID_PROD_ID_RANGE", product}};
  }
  return q;
}

}  // namespace iop_db_bench
