// The protocol's rules as this server keeps them: a request before `initialize` gets
// ServerNotInitialized and one after `shutdown` InvalidRequest; notifications then are dropped,
// but for `exit`, whose status tells whether `shutdown` came first. A message that is no JSON
// gets ParseError, one that is no JSON-RPC 2.0 message InvalidRequest, an unknown request
// MethodNotFound, a request whose parameters are not as the protocol has them InvalidParams.
#include "lsp/lsp_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/file_io.h"
#include "base/json_string.h"
#include "lsp/buffer_analysis.h"

namespace iop_db_tool {

namespace {

using nlohmann::json;

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
constexpr int kServerNotInitialized = -32002;
constexpr int kRequestCancelled = -32800;
constexpr int kContentModified = -32801;

constexpr int kIncrementalSync = 2;
constexpr int kLogError = 1;

// JSON text of a value built by the library: bytes that are not UTF-8 are replaced, never thrown.
std::string dumped(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The path of a file: URI, percent-decoded; any other URI as it stands.
std::string path_of(const std::string& uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.compare(0, kScheme.size(), kScheme) != 0) return uri;
  std::string path;
  for (size_t i = kScheme.size(); i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size() && isxdigit(static_cast<unsigned char>(uri[i + 1])) &&
        isxdigit(static_cast<unsigned char>(uri[i + 2]))) {
      path += static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      path += uri[i];
    }
  }
  return path;
}

// Whether an action of `kind` is among those that "only" asks for: a kind covers its sub-kinds.
bool kind_wanted(const json& only, std::string_view kind) {
  if (!only.is_array()) return true;
  for (const json& entry : only) {
    if (!entry.is_string()) continue;
    const std::string& wanted = entry.get_ref<const std::string&>();
    if (kind.compare(0, wanted.size(), wanted) == 0 &&
        (kind.size() == wanted.size() || kind[wanted.size()] == '.'))
      return true;
  }
  return false;
}

}  // namespace

void LspServer::send(std::initializer_list<std::string_view> body) {
  if (!write_message(out_, body) && !exit_status_) exit_status_ = 1;  // the client is gone
}

void LspServer::reply(std::string_view id, std::string_view result) {
  send({"{\"jsonrpc\": \"2.0\", \"id\": ", id, ", \"result\": ", result, "}"});
}

void LspServer::reply_error(std::string_view id, int code, const std::string& message) {
  send({"{\"jsonrpc\": \"2.0\", \"id\": ", id, ", \"error\": {\"code\": ", std::to_string(code),
        ", \"message\": ", json_string(message), "}}"});
}

void LspServer::notify(std::string_view method, std::string_view params) {
  send({"{\"jsonrpc\": \"2.0\", \"method\": \"", method, "\", \"params\": ", params, "}"});
}

void LspServer::handle(std::string_view body) {
  json message = json::parse(body, nullptr, false);
  if (message.is_discarded()) return reply_error("null", kParseError, "the message is no JSON");
  const auto method = message.is_object() ? message.find("method") : message.end();
  const auto id = message.is_object() ? message.find("id") : message.end();
  const bool valid_id = id == message.end() || id->is_string() || id->is_number_integer();
  if (!message.is_object() || message.value("jsonrpc", json()) != "2.0" || !valid_id ||
      method == message.end() || !method->is_string()) {
    // A response from the client: this server sends no requests that wait for one.
    if (message.is_object() && method == message.end() && id != message.end()) return;
    return reply_error(valid_id && id != message.end() ? dumped(*id) : "null", kInvalidRequest,
                       "not a JSON-RPC 2.0 request or notification");
  }
  json params = message.contains("params") ? std::move(message["params"]) : json::object();
  try {
    if (id != message.end())
      on_request(dumped(*id), method->get<std::string>(), params);
    else
      on_notification(method->get<std::string>(), params);
  } catch (const json::exception& e) {
    if (id != message.end())
      reply_error(dumped(*id), kInvalidParams, std::string("bad parameters: ") + e.what());
  }
}

std::string LspServer::initialize(const json& params) {
  const json& capabilities = params.value("capabilities", json::object());
  const json encodings =
      capabilities.value("general", json::object()).value("positionEncodings", json::array());
  encoding_ = std::find(encodings.begin(), encodings.end(), "utf-8") != encodings.end()
                  ? PositionEncoding::kUtf8
                  : PositionEncoding::kUtf16;
  document_changes_ = capabilities.value("workspace", json::object())
                          .value("workspaceEdit", json::object())
                          .value("documentChanges", false);
  state_ = State::kRunning;
  json result = {
      {"capabilities",
       {{"positionEncoding", encoding_ == PositionEncoding::kUtf8 ? "utf-8" : "utf-16"},
        {"textDocumentSync",
         {{"openClose", true}, {"change", kIncrementalSync}, {"save", {{"includeText", true}}}}},
        {"hoverProvider", true},
        {"definitionProvider", true},
        {"documentSymbolProvider", true},
        {"codeActionProvider",
         {{"codeActionKinds", {"quickfix", kFixAllKind}}, {"resolveProvider", false}}}}},
      {"serverInfo", {{"name", "iop-db"}, {"version", IOP_DB_VERSION}}}};
  return dumped(result);
}

void LspServer::on_request(const std::string& id, const std::string& method, const json& params) {
  if (state_ == State::kShutDown)
    return reply_error(id, kInvalidRequest, "the server is shut down: only exit is left");
  if (method == "initialize") {
    if (state_ == State::kRunning)
      return reply_error(id, kInvalidRequest, "the server is already initialized");
    return reply(id, initialize(params));
  }
  if (state_ == State::kUninitialized)
    return reply_error(id, kServerNotInitialized, "initialize comes first");
  if (method == "shutdown") {
    state_ = State::kShutDown;
    return reply(id, "null");
  }
  const bool known = method == "textDocument/hover" || method == "textDocument/definition" ||
                     method == "textDocument/documentSymbol" || method == "textDocument/codeAction";
  if (!known) return reply_error(id, kMethodNotFound, "no method " + method);
  OpenDocument* open = document(params);
  if (open == nullptr) return reply_error(id, kInvalidParams, "the document is not open");
  lint(open);
  const std::vector<ShadowedLine>& shadowed = open->linted.shadowed;
  if (method == "textDocument/hover")
    return reply(id,
                 hover_json(open->doc, shadowed, offset(*open, params.at("position")), encoding_));
  if (method == "textDocument/definition")
    return reply(id, definition_json(open->doc, shadowed, offset(*open, params.at("position")),
                                     open->uri_json, encoding_));
  if (method == "textDocument/documentSymbol") return reply(id, symbols_json(open->doc, encoding_));
  code_action(id, params);
}

void LspServer::on_notification(const std::string& method, json& params) {
  if (method == "exit") {
    exit_status_ = state_ == State::kShutDown ? 0 : 1;
    return;
  }
  if (state_ != State::kRunning) return;
  if (method == "$/cancelRequest") return cancel(dumped(params.at("id")));
  if (method == "textDocument/didOpen") {
    json& item = params.at("textDocument");
    const std::string uri = item.at("uri").get<std::string>();
    const int64_t version = item.at("version").get<int64_t>();
    // The text is moved out of the message: a large document is held once.
    std::string& text = item.at("text").get_ref<std::string&>();
    auto& open = documents_[uri];
    open.reset(new OpenDocument{
        Document(std::move(text), version), json_string(uri), {}, true, Clock::now()});
    return;  // linted at once, once the message is gone
  }
  if (method == "textDocument/didChange") return did_change(params);
  if (method == "textDocument/didSave") {
    OpenDocument* open = document(params);
    if (open == nullptr || !params.contains("text")) return;
    std::string text = params.at("text").get<std::string>();
    if (text == open->doc.text()) return;
    content_modified(params.at("textDocument").at("uri").get<std::string>());
    open->doc.assign(std::move(text));
    return changed(open, Clock::duration::zero());
  }
  if (method == "textDocument/didClose") {
    const auto at = documents_.find(params.at("textDocument").at("uri").get<std::string>());
    if (at == documents_.end()) return;
    content_modified(at->first);
    notify("textDocument/publishDiagnostics",
           "{\"uri\": " + at->second->uri_json + ", \"diagnostics\": []}");
    documents_.erase(at);
  }
}

LspServer::OpenDocument* LspServer::document(const json& params) {
  const auto at = documents_.find(params.at("textDocument").at("uri").get<std::string>());
  return at == documents_.end() ? nullptr : at->second.get();
}

size_t LspServer::offset(const OpenDocument& open, const json& position) const {
  return open.doc.offset_of(
      {position.at("line").get<uint32_t>(), position.at("character").get<uint32_t>()}, encoding_);
}

void LspServer::did_change(const json& params) {
  OpenDocument* open = document(params);
  if (open == nullptr) return;
  content_modified(params.at("textDocument").at("uri").get<std::string>());
  for (const json& change : params.at("contentChanges")) {
    const std::string& text = change.at("text").get_ref<const std::string&>();
    if (!change.contains("range")) {
      open->doc.assign(text);
      continue;
    }
    const json& range = change.at("range");
    const size_t begin = offset(*open, range.at("start"));
    const size_t end = std::max(begin, offset(*open, range.at("end")));
    open->doc.replace(begin, end, text);
  }
  open->doc.set_version(params.at("textDocument").value("version", open->doc.version()));
  changed(open, kCoalesce);
}

void LspServer::changed(OpenDocument* open, Clock::duration delay) {
  const Clock::time_point due = Clock::now() + delay;
  if (!open->dirty || due < open->due) open->due = due;
  open->dirty = true;
}

void LspServer::lint(OpenDocument* open) {
  if (!open->dirty) return;
  open->dirty = false;
  std::string problem;
  if (!lint_buffer(open->doc, open->uri_json, encoding_, &open->linted, &problem)) {
    notify("window/logMessage", "{\"type\": " + std::to_string(kLogError) + ", \"message\": " +
                                    json_string("iop-db lsp: " + problem) + "}");
    return;
  }
  send(
      {"{\"jsonrpc\": \"2.0\", \"method\": \"textDocument/publishDiagnostics\", \"params\": "
       "{\"uri\": ",
       open->uri_json, ", \"version\": ", std::to_string(open->doc.version()),
       ", \"diagnostics\": ", open->linted.diagnostics, "}}"});
  // Nothing reads them again: a large text's would stay for as long as it is open.
  std::string().swap(open->linted.diagnostics);
}

void LspServer::lint_due() {
  // After shutdown only exit is left: a client need not read what would come, and a large
  // publication would block the server on a full pipe before it reads that exit.
  if (state_ == State::kShutDown) return;
  const Clock::time_point now = Clock::now();
  for (auto& [uri, open] : documents_)
    if (open->dirty && open->due <= now) lint(open.get());
}

int LspServer::next_timeout() const {
  if (state_ == State::kShutDown) return -1;
  std::optional<Clock::time_point> next;
  for (const auto& [uri, open] : documents_)
    if (open->dirty && (!next || open->due < *next)) next = open->due;
  if (!next) return -1;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
  return static_cast<int>(std::max<int64_t>(0, wait.count()));
}

void LspServer::code_action(const std::string& id, const json& params) {
  const std::string uri = params.at("textDocument").at("uri").get<std::string>();
  const OpenDocument& open = *documents_.at(uri);
  const json& range = params.at("range");
  const json only = params.value("context", json::object()).value("only", json());
  ActionRequest request{open.uri_json,
                        path_of(uri),
                        offset(open, range.at("start")),
                        offset(open, range.at("end")),
                        kind_wanted(only, "quickfix"),
                        kind_wanted(only, kFixAllKind),
                        document_changes_};
  proofs_.push_back({id, uri, std::move(request)});
}

void LspServer::content_modified(const std::string& uri) {
  for (auto at = proofs_.begin(); at != proofs_.end();) {
    if (at->uri != uri) {
      ++at;
      continue;
    }
    reply_error(at->id, kContentModified, "the document changed");
    at = proofs_.erase(at);
  }
  if (!running_ || running_->job.uri != uri) return;
  stop_child(true);
  reply_error(running_->job.id, kContentModified, "the document changed");
  running_.reset();
}

void LspServer::cancel(const std::string& id) {
  if (running_ && running_->job.id == id) return end_proof(true);
  const auto at = std::find_if(proofs_.begin(), proofs_.end(),
                               [&](const ProofJob& job) { return job.id == id; });
  if (at == proofs_.end()) return;  // answered already, or never asked
  reply_error(id, kRequestCancelled, "cancelled");
  proofs_.erase(at);
}

// The child answers with "R" and the result, or "E" and why there is none. Its scratch files go
// to a directory of its own, which the server removes: a child that is killed cannot.
void LspServer::start_proof() {
  if (running_ || proofs_.empty()) return;
  ProofJob job = std::move(proofs_.front());
  proofs_.pop_front();
  const auto at = documents_.find(job.uri);
  if (at == documents_.end()) return reply_error(job.id, kInvalidParams, "the document was closed");
  const char* tmp = getenv("TMPDIR");
  std::string scratch =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/iop-db-lsp.XXXXXX";
  int fds[2];
  if (mkdtemp(scratch.data()) == nullptr)
    return reply_error(job.id, kInternalError,
                       "no scratch directory: " + std::string(strerror(errno)));
  if (pipe2(fds, O_CLOEXEC) != 0) {
    rmdir(scratch.c_str());
    return reply_error(job.id, kInternalError, std::string("no pipe: ") + strerror(errno));
  }
  Descriptor read_end(fds[0]);
  Descriptor write_end(fds[1]);
  const pid_t pid = fork();
  if (pid < 0) {
    rmdir(scratch.c_str());
    return reply_error(job.id, kInternalError, std::string("no process: ") + strerror(errno));
  }
  if (pid == 0) {
    read_end.reset();
    setenv("TMPDIR", scratch.c_str(), 1);
    std::string result, problem;
    const bool made = code_actions_json(at->second->doc, job.request, encoding_, &result, &problem);
    FILE* answer = fdopen(write_end.release(), "w");
    if (answer != nullptr) {
      fputs(made ? "R" : "E", answer);
      fputs(made ? result.c_str() : problem.c_str(), answer);
      fclose(answer);
    }
    _exit(0);
  }
  write_end.reset();
  running_ = RunningProof{std::move(job), pid, std::move(read_end), std::move(scratch), {}};
}

void LspServer::read_proof() {
  char block[65536];
  const ssize_t n = read(running_->pipe.get(), block, sizeof block);
  if (n < 0 && errno == EINTR) return;
  if (n > 0) return running_->answer.append(block, static_cast<size_t>(n)), void();
  end_proof(false);
}

int LspServer::stop_child(bool kill_it) {
  if (kill_it) kill(running_->pid, SIGKILL);
  running_->pipe.reset();
  int status = 0;
  while (waitpid(running_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (DIR* dir = opendir(running_->scratch.c_str())) {
    while (const dirent* entry = readdir(dir))
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
        unlink((running_->scratch + "/" + entry->d_name).c_str());
    closedir(dir);
  }
  rmdir(running_->scratch.c_str());
  return status;
}

void LspServer::end_proof(bool killed) {
  const int status = stop_child(killed);
  const std::string& answer = running_->answer;
  const std::string& id = running_->job.id;
  if (killed)
    reply_error(id, kRequestCancelled, "cancelled");
  else if (answer.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    reply_error(id, kInternalError, "the proof of the fixes ended without an answer");
  else if (answer[0] == 'E')
    reply_error(id, kInternalError, "no proof: " + answer.substr(1));
  else
    reply(id, std::string_view(answer).substr(1));
  running_.reset();
}

int LspServer::run() {
  // A client that is gone makes writes fail, which ends the loop, instead of a signal.
  signal(SIGPIPE, SIG_IGN);
  // A fixed threshold keeps every large block (a message, a text, the lint's tables) mapped on its
  // own and given back when freed: malloc would otherwise raise it after the first large message,
  // and the blocks of a document's next lint would stay resident in the heap beside the text.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  bool input_open = true;
  while (!exit_status_ && input_open) {
    pollfd polls[2] = {{in_, POLLIN, 0}, {running_ ? running_->pipe.get() : -1, POLLIN, 0}};
    const int ready = poll(polls, 2, next_timeout());
    if (ready < 0 && errno != EINTR) break;
    if (running_ && (polls[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) read_proof();
    if ((polls[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char block[65536];
      const ssize_t n = read(in_, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      input_open = n > 0;
      if (n > 0) reader_.feed(block, static_cast<size_t>(n));
      std::string_view body;
      for (MessageReader::Event e;
           !exit_status_ && (e = reader_.next(&body)) != MessageReader::Event::kNone;) {
        if (e == MessageReader::Event::kMessage) handle(body);
        if (e == MessageReader::Event::kBadHeader)
          reply_error("null", kParseError, "a header without a valid Content-Length");
        if (e == MessageReader::Event::kTooLarge)
          reply_error("null", kInvalidRequest,
                      "a message of more than " + std::to_string(kLargestMessage) + " bytes");
      }
    }
    reader_.release();
    lint_due();
    start_proof();
  }
  // After exit nothing more is sent: a proof still running is ended without an answer.
  if (running_) stop_child(true);
  // The end of the input without `exit`: the client is gone.
  return exit_status_.value_or(1);
}

}  // namespace iop_db_tool
