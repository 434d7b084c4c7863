// The recording logger behind LogCapture. liblog calls it with the formatted text, already cut
// to liblog's own limit, on whichever thread logged.
#include "log_capture.h"

#include <android/log.h>

#include <mutex>
#include <ostream>

namespace iop_db_test {

namespace {

std::mutex captured_mutex;
std::vector<LogMessage> captured;

void record(const struct __android_logger_data* data, const char* message) {
  std::lock_guard<std::mutex> lock(captured_mutex);
  captured.push_back({data->priority, data->tag != nullptr ? data->tag : "", message});
}

}  // namespace

LogMessage debug(std::string text) {
  return {ANDROID_LOG_DEBUG, "IOP_DB_BT", std::move(text)};
}
LogMessage error(std::string text) {
  return {ANDROID_LOG_ERROR, "IOP_DB_BT", std::move(text)};
}

LogCapture::LogCapture() {
  take();
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  __android_log_set_logger(record);
}

LogCapture::~LogCapture() {
  __android_log_set_logger(__android_log_stderr_logger);
  take();
}

std::vector<LogMessage> LogCapture::take() {
  std::lock_guard<std::mutex> lock(captured_mutex);
  std::vector<LogMessage> out;
  out.swap(captured);
  return out;
}

std::vector<std::string> LogCapture::take_texts() {
  std::vector<std::string> texts;
  for (LogMessage& m : take()) texts.push_back(std::move(m.text));
  return texts;
}

void PrintTo(const LogMessage& m, std::ostream* os) {
  *os << "{" << m.priority << ", " << m.tag << ", \"" << m.text << "\"}";
}

}  // namespace iop_db_test
