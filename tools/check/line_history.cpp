// A noted line is read from the file and parsed as the module parses it each time the table
// compares it with a later line, unless it is the line read last.
#include "check/line_history.h"

#include "base/file_io.h"

namespace iop_db_tool {

LineHistory::LineHistory(int fd)
    : fd_(fd), first_([this](uint32_t line) { return read_again(line); }) {}

const iop_db::t_kvp* LineHistory::read_again(uint32_t line) {
  if (read_ == line) return line_.usable ? &line_.record : nullptr;
  const Noted& noted = noted_[line];
  bytes_.assign(noted.length + 1, '\0');
  if (!read_fully_at(fd_, noted.offset, bytes_.data(), noted.length, &read_problem_)) {
    read_failed_ = true;
    read_ = UINT32_MAX;
    return nullptr;
  }
  line_ = DbLine{noted.number, std::string_view(bytes_.data(), noted.length), false, {}, {}};
  parse_db_line(&line_, bytes_.data());
  read_ = line;
  return line_.usable ? &line_.record : nullptr;
}

std::optional<EarlierLine> LineHistory::decider(const iop_db::t_kvp& record, int number,
                                                uint64_t offset, size_t length) {
  const auto line = static_cast<uint32_t>(noted_.size());
  const std::optional<Decider> decider = first_.decider(record, line);
  if (!decider) {
    noted_.push_back({static_cast<uint32_t>(offset), static_cast<uint32_t>(length), number});
    return std::nullopt;
  }
  // The table has just compared the decider, so it is the line read last.
  const iop_db::t_kvp* earlier = read_again(decider->line);
  return EarlierLine{noted_[decider->line].number, decider->closes_id,
                     earlier != nullptr ? parsed_conditions(*earlier) : Conditions()};
}

}  // namespace iop_db_tool
