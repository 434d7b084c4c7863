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

// What a LogCollector keeps of the messages it takes.
enum class Kept {
  kMessages,
  // None: liblog is told that no priority is logged, so that it does not even format them. A
  // tool that asks a database of many rejected lines many queries would otherwise keep, or at
  // least format, every rejected line once per query.
  kNothing,
};

// While one lives, every message of the module is taken here and not shown; afterwards the
// collector it replaced, or the output chosen by show_module_log, gets them again. Without
// either, messages are dropped.
class LogCollector {
 public:
  explicit LogCollector(Kept kept = Kept::kMessages);
  ~LogCollector();
  LogCollector(const LogCollector&) = delete;
  LogCollector& operator=(const LogCollector&) = delete;

  const std::vector<ModuleMessage>& messages() const { return messages_; }
  Kept kept() const { return kept_; }

 private:
  friend void collect(LogCollector* collector, const ModuleMessage& m);
  LogCollector* previous_;
  const Kept kept_;
  std::vector<ModuleMessage> messages_;
};

}  // namespace iop_db_tool

#endif
