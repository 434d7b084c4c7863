// The module's log messages in a tool: shown on a terminal, or collected for the tool to read.
// liblog hands every formatted message to the logger installed here instead of the platform's
// log.
#ifndef IOP_DB_TOOLS_DATABASE_MODULE_LOG_H
#define IOP_DB_TOOLS_DATABASE_MODULE_LOG_H

#include <cstdio>
#include <string>
#include <vector>

namespace iop_db_tool {

// Writes each message as "<priority letter> <tag>: <text>" to `out`; debug messages included.
void show_module_log(FILE* out);

struct ModuleMessage {
  int priority;  // android_LogPriority
  std::string tag;
  std::string text;
};

// Writes `m` as show_module_log does.
void print_module_message(FILE* out, const ModuleMessage& m);

// While one lives, every message of the module is collected here and not shown; afterwards the
// collector it replaced, or the output chosen by show_module_log, gets them again. Without
// either, messages are dropped.
class LogCollector {
 public:
  LogCollector();
  ~LogCollector();
  LogCollector(const LogCollector&) = delete;
  LogCollector& operator=(const LogCollector&) = delete;

  const std::vector<ModuleMessage>& messages() const { return messages_; }

 private:
  friend void collect(LogCollector* collector, const ModuleMessage& m);
  LogCollector* previous_;
  std::vector<ModuleMessage> messages_;
};

}  // namespace iop_db_tool

#endif
