// The language server's one loop: messages from the client on stdin, answers and diagnostics on
// stdout. Everything but the proofs runs in this loop, in one thread: a lint of a 10,000-line
// buffer takes milliseconds. A proof can take seconds, so each runs in a child process forked
// with the document as it stands: diagnostics go on meanwhile, and $/cancelRequest ends the
// child. Nothing is shared between the two but the pipe that brings the answer back.
#ifndef IOP_DB_TOOLS_LSP_LSP_SERVER_H
#define IOP_DB_TOOLS_LSP_LSP_SERVER_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "lsp/buffer_analysis.h"
#include "lsp/code_actions.h"
#include "lsp/document.h"
#include "lsp/message_stream.h"

namespace iop_db_tool {

using Clock = std::chrono::steady_clock;

// Changes that come within this time of the first one not yet linted are linted together.
inline constexpr std::chrono::milliseconds kCoalesce{20};

class LspServer {
 public:
  LspServer(int in, FILE* out) : in_(in), out_(out) {}
  // Serves until `exit` or the end of the input; returns the exit status.
  int run();

 private:
  struct OpenDocument {
    Document doc;
    std::string uri_json;
    LintedBuffer linted;    // the text as last linted
    bool dirty = true;      // changed since
    Clock::time_point due;  // when the changes are linted
  };
  struct ProofJob {
    std::string id;  // the request's, as JSON
    std::string uri;
    ActionRequest request;
  };
  struct RunningProof {
    ProofJob job;
    pid_t pid;
    Descriptor pipe;
    std::string scratch;  // the child's directory for its scratch files
    std::string answer;
  };
  enum class State { kUninitialized, kRunning, kShutDown };

  void handle(std::string_view body);
  void on_request(const std::string& id, const std::string& method, const nlohmann::json& params);
  void on_notification(const std::string& method, nlohmann::json& params);
  std::string initialize(const nlohmann::json& params);
  void code_action(const std::string& id, const nlohmann::json& params);
  void cancel(const std::string& id);
  // The proofs of a document that changed or closed: their answers would no longer fit it.
  void content_modified(const std::string& uri);
  void did_change(const nlohmann::json& params);

  OpenDocument* document(const nlohmann::json& params);
  size_t offset(const OpenDocument& open, const nlohmann::json& position) const;
  void changed(OpenDocument* open, Clock::duration delay);
  // Lints the document if it changed, and publishes its diagnostics.
  void lint(OpenDocument* open);
  void lint_due();
  int next_timeout() const;

  void start_proof();
  void read_proof();
  void end_proof(bool killed);
  // Ends the child (killed or not), waits for it and removes what it left; its exit status.
  int stop_child(bool kill_it);

  // The messages are written from their parts: a large one is never copied whole.
  void send(std::initializer_list<std::string_view> body);
  void reply(std::string_view id, std::string_view result);
  void reply_error(std::string_view id, int code, const std::string& message);
  void notify(std::string_view method, std::string_view params);

  int in_;
  FILE* out_;
  MessageReader reader_;
  State state_ = State::kUninitialized;
  std::optional<int> exit_status_;
  PositionEncoding encoding_ = PositionEncoding::kUtf16;
  bool document_changes_ = false;
  std::map<std::string, std::unique_ptr<OpenDocument>> documents_;  // by URI
  std::deque<ProofJob> proofs_;                                     // waiting
  std::optional<RunningProof> running_;
};

}  // namespace iop_db_tool

#endif
