// Lines are cut as the scans cut their scratch copy and parsed by the module's evaluate_line, so
// that the tools see exactly the exceptions that a query would see.
#include "database_text.h"

#include <android/log.h>
#include <pthread.h>

#include <cstring>

#include "module/store.h"
#include "module_log.h"
#include "query/line_parser.h"

namespace iop_db_tool {

std::vector<DbLine> cut_lines(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::vector<DbLine> lines;
  int number = 1;
  for (size_t start = 0; start <= text.size(); ++number) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) lines.push_back({number, text.substr(start, end - start)});
    start = end + 1;
  }
  return lines;
}

ParsedLine::ParsedLine(std::string_view text) : copy_(new char[text.size() + 1]) {
  memcpy(copy_.get(), text.data(), text.size());
  copy_[text.size()] = '\0';
  LogCollector log;
  usable_ = iop_db::evaluate_line(copy_.get(), &record_) != 0;
  for (const ModuleMessage& m : log.messages())
    if (m.priority == ANDROID_LOG_ERROR) errors_.push_back(m.text);
}

std::string loaded_text() {
  std::string text;
  pthread_mutex_lock(&iop_db::db_mutex);
  if (iop_db::db_current != nullptr)
    text.assign(iop_db::db_current->data, static_cast<size_t>(iop_db::db_current->size - 1));
  pthread_mutex_unlock(&iop_db::db_mutex);
  return text;
}

}  // namespace iop_db_tool
