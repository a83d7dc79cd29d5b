#include "mcp_session/mcp_server.hpp"

#include <condition_variable>
#include <exception>
#include <expected>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <vector>

#include "core/base/json_members.hpp"
#include "mcp_session/caller_identity.hpp"
#include "mcp_session/json_rpc.hpp"
#include "mcp_session/input_line_reader.hpp"
#include "mcp_session/line_writer.hpp"
#include "mcp_session/prompts.hpp"
#include "mcp_session/request_flights.hpp"
#include "mcp_session/resources.hpp"
#include "mcp_session/server_identity.hpp"
#include "mcp_session/task_pool.hpp"
#include "mcp_session/tool_results.hpp"

namespace ulvane {

namespace {

constexpr const char* kMetaVersion = "io.modelcontextprotocol/protocolVersion";
constexpr const char* kMetaCapabilities = "io.modelcontextprotocol/clientCapabilities";
constexpr const char* kMetaClientInfo = "io.modelcontextprotocol/clientInfo";

// A result already written as compact JSON, or the error to answer instead.
using Answer = std::expected<std::string, RpcError>;

Answer ok(const OrderedJson& result) { return json_compact(result); }
std::unexpected<RpcError> error(int code, std::string message) {
  return std::unexpected(RpcError{code, std::move(message), std::nullopt});
}

const Json* meta_of(const Json& params) {
  const Json* meta = json_member(params, "_meta");
  return meta != nullptr && meta->is_object() ? meta : nullptr;
}

// An MCP Implementation: at least a string name and a string version.
bool reads_as_implementation(const Json* v) {
  if (v == nullptr || !v->is_object()) return false;
  const Json* name = json_member(*v, "name");
  const Json* version = json_member(*v, "version");
  return name != nullptr && name->is_string() && version != nullptr && version->is_string();
}

// MCP client capabilities: an object whose known members have their declared shapes.
bool reads_as_client_capabilities(const Json* v) {
  if (v == nullptr || !v->is_object()) return false;
  for (const char* key : {"experimental", "roots", "sampling", "elicitation", "tasks", "extensions"}) {
    const Json* m = json_member(*v, key);
    if (m != nullptr && !m->is_object()) return false;
  }
  if (const Json* roots = json_member(*v, "roots")) {
    const Json* changed = json_member(*roots, "listChanged");
    if (changed != nullptr && !changed->is_boolean()) return false;
  }
  return true;
}

std::optional<std::string> meta_version(const Json& params) {
  const Json* meta = meta_of(params);
  const Json* v = meta != nullptr ? json_member(*meta, kMetaVersion) : nullptr;
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// The per-request metadata names that are missing or unreadable, in their order.
std::vector<std::string> missing_meta(const Json& params) {
  std::vector<std::string> missing;
  const Json* meta = meta_of(params);
  const Json* version = meta != nullptr ? json_member(*meta, kMetaVersion) : nullptr;
  if (version == nullptr || !version->is_string()) missing.emplace_back(kMetaVersion);
  if (!reads_as_client_capabilities(meta != nullptr ? json_member(*meta, kMetaCapabilities) : nullptr)) {
    missing.emplace_back(kMetaCapabilities);
  }
  return missing;
}

RpcError meta_error(const std::vector<std::string>& missing) {
  std::string message = "request _meta is missing or has malformed required fields: ";
  for (size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) message += ", ";
    message += missing[i];
  }
  return {kInvalidParams, std::move(message), std::nullopt};
}

RpcError unsupported_version(const std::string& requested) {
  OrderedJson data = OrderedJson::object();
  data["requested"] = requested;
  OrderedJson supported = OrderedJson::array();
  for (std::string_view v : kMcpProtocolVersions) supported.push_back(v);
  data["supported"] = std::move(supported);
  return {kUnsupportedProtocolVersion, "Unsupported protocol version", std::move(data)};
}

bool is_blank(std::string_view s) { return s.find_first_not_of(" \t\r") == std::string_view::npos; }

}  // namespace

struct McpServer::Session {
  McpServerConfig config;
  std::shared_ptr<SessionLibrary> backend;
  // The tool list, settled once by settle_tools(); read only after it.
  std::once_flag tools_once;
  std::set<std::string, std::less<>> tool_names;
  std::string tools_list;  // the tools/list result
  std::shared_ptr<LineWriter> out;

  // The params of the latest initialize, with the protocol version it settled on.
  mutable std::shared_mutex client_m;
  std::optional<Json> client_info;

  RequestFlights flights;

  // Whether the Library behind `backend` is ready; the instance id in `config` is set with it.
  enum class LibraryState { opening, open, failed };
  std::mutex library_m;
  std::condition_variable library_changed;
  LibraryState library = LibraryState::open;
  bool output_shut = false;

  void start_opening() {
    if (opening_started) return;
    opening_started = true;
    if (config.start_opening) config.start_opening();
  }
  bool opening_started = false;  // only the reading thread starts the open

  void settle_tools() {
    std::call_once(tools_once, [this] {
      // The list moves into its tools/list answer, never copied.
      OrderedJson result = OrderedJson::object();
      OrderedJson built = config.tools ? config.tools() : OrderedJson::array();
      result["tools"] = built.is_array() ? std::move(built) : OrderedJson::array();
      for (const OrderedJson& tool : result["tools"]) {
        const auto name = tool.find("name");
        if (name != tool.end() && name->is_string()) tool_names.insert(name->get<std::string>());
      }
      tools_list = json_compact(result);
    });
  }

  // Blocks while the Library opens; false when it failed, and the request is not answered.
  bool await_library() {
    std::unique_lock lock(library_m);
    library_changed.wait(lock, [this] { return library != LibraryState::opening; });
    return library == LibraryState::open;
  }

  std::optional<std::string> client_string(const char* outer, const char* inner) const {
    std::shared_lock lock(client_m);
    if (!client_info) return std::nullopt;
    const Json* v = json_member(*client_info, outer);
    if (v != nullptr && inner != nullptr) v = json_member(*v, inner);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  }

  // The stated protocol version of a request: its _meta's, else the one initialize settled on.
  std::optional<std::string> request_version(const Json& params) const {
    if (auto v = meta_version(params)) return v;
    return client_string("protocolVersion", nullptr);
  }

  // The client's name for one request: its own _meta client information, else initialize's.
  std::optional<std::string> request_client_name(const Json& params) const {
    const Json* meta = meta_of(params);
    const Json* info = meta != nullptr ? json_member(*meta, kMetaClientInfo) : nullptr;
    if (reads_as_implementation(info)) return (*info)["name"].get<std::string>();
    return client_string("clientInfo", "name");
  }

  Caller caller_for(const std::optional<std::string>& client_name) const {
    return resolve_caller(config.bot, client_name, config.instance_id);
  }

  void write(std::string_view id, const Answer& answer) const {
    out->write_line(answer ? rpc_result_line(id, *answer) : rpc_error_line(id, answer.error()));
  }

  Answer initialize(const Json& params);
  Answer handle(const RpcMessage& m);
  Answer call_tool(const Json& params);
  Answer read_resource(const Json& params, const std::optional<std::string>& version);
  void connected_notice();
};

Answer McpServer::Session::initialize(const Json& params) {
  const Json* version = json_member(params, "protocolVersion");
  if (version == nullptr || !version->is_string() ||
      !reads_as_client_capabilities(json_member(params, "capabilities")) ||
      !reads_as_implementation(json_member(params, "clientInfo"))) {
    return error(kInvalidParams,
                 "Invalid params: initialize needs protocolVersion, capabilities and clientInfo with a name and "
                 "a version.");
  }
  const std::string settled = settle_protocol_version(version->get_ref<const std::string&>());
  Json kept = params;
  // Later requests take their version from here, so keep the agreed one, not the one asked for.
  kept["protocolVersion"] = settled;
  {
    std::unique_lock lock(client_m);
    client_info = std::move(kept);
  }
  return ok(describe_server(settled));
}

Answer McpServer::Session::call_tool(const Json& params) {
  const Json* name = json_member(params, "name");
  if (name == nullptr || !name->is_string()) return error(kInvalidParams, "Invalid params: tools/call needs a name.");
  const Json* args = json_member(params, "arguments");
  if (args != nullptr && !args->is_null() && !args->is_object()) {
    return error(kInvalidParams, "Invalid params: tools/call arguments must be an object.");
  }
  const std::string& tool = name->get_ref<const std::string&>();
  settle_tools();
  if (!tool_names.contains(tool)) return error(kInvalidParams, "Unknown tool '" + tool + "'.");
  const Caller caller = caller_for(request_client_name(params));
  const Json arguments = args != nullptr && args->is_object() ? *args : Json::object();
  Result<Json> outcome;
  try {
    outcome = backend->route_call(tool, arguments, caller);
  } catch (const std::exception& e) {
    outcome = fail(CoreError::internal("Tool task failed: " + std::string(e.what()) + "."));
  }
  return ok(tool_call_result(tool, outcome));
}

Answer McpServer::Session::read_resource(const Json& params, const std::optional<std::string>& version) {
  const Json* uri = json_member(params, "uri");
  if (uri == nullptr || !uri->is_string()) return error(kInvalidParams, "Invalid params: resources/read needs a uri.");
  const std::string& text = uri->get_ref<const std::string&>();
  const auto file = parse_resource_uri(text);
  if (!file) return error(kInvalidParams, std::string(kResourceUriHelp));
  const Caller caller = caller_for(request_client_name(params));
  const Result<Json> reply = backend->route_resource_read(*file, caller);
  if (!reply) {
    const int code = version && *version >= kPerRequestVersion ? kInvalidParams : kResourceNotFound;
    return error(code, core_error_display(reply.error()));
  }
  const Json* content = json_member(*reply, "content");
  return ok(resource_read_result(text, content != nullptr && content->is_string()
                                           ? content->get_ref<const std::string&>()
                                           : std::string()));
}

Answer McpServer::Session::handle(const RpcMessage& m) {
  const std::string& method = m.method;

  const std::optional<std::string> version = request_version(m.params);
  if (version && !is_known_protocol_version(*version)) return std::unexpected(unsupported_version(*version));
  const bool per_request = version && *version >= kPerRequestVersion;
  if (method == "server/discover" || per_request) {
    const auto missing = missing_meta(m.params);
    if (!missing.empty()) return std::unexpected(meta_error(missing));
  }

  if (method == "ping") {
    if (per_request) return error(kMethodNotFound, method);
    return ok(OrderedJson::object());
  }
  if (method == "server/discover") return ok(discover_result());
  if (method == "tools/list") {
    settle_tools();
    return tools_list;
  }
  if (method == "tools/call") return call_tool(m.params);
  if (method == "prompts/list") return ok(list_prompts());
  if (method == "prompts/get") {
    const Json* name = json_member(m.params, "name");
    if (name == nullptr || !name->is_string()) return error(kInvalidParams, "Invalid params: prompts/get needs a name.");
    const Json* args = json_member(m.params, "arguments");
    if (args != nullptr && !args->is_null() && !args->is_object()) {
      return error(kInvalidParams, "Invalid params: prompts/get arguments must be an object.");
    }
    auto prompt = get_prompt(name->get_ref<const std::string&>(), args != nullptr && args->is_object() ? args : nullptr);
    if (!prompt) return std::unexpected(prompt.error());
    return ok(*prompt);
  }
  if (method == "resources/list") {
    const auto files = backend->route_resources();
    if (!files) return error(kInternalError, core_error_display(files.error()));
    return ok(resources_list_result(*files));
  }
  if (method == "resources/templates/list") return ok(resource_templates_result());
  if (method == "resources/read") return read_resource(m.params, version);
  if (method == "subscriptions/listen" && per_request) {
    // Nothing here ever changes while a client listens, so there is nothing to stream.
    return ok(OrderedJson::object());
  }
  return error(kMethodNotFound, method);
}

void McpServer::Session::connected_notice() {
  if (!await_library()) return;
  const Caller caller = caller_for(client_string("clientInfo", "name"));
  try {
    (void)backend->route_connected(caller);
  } catch (...) {
    // The notice reports nothing, whatever happened.
  }
}

McpServer::McpServer(McpServerConfig config, std::shared_ptr<SessionLibrary> backend, SessionLimits limits)
    : s_(std::make_shared<Session>()), limits_(limits) {
  s_->config = std::move(config);
  if (s_->config.library_opening) s_->library = Session::LibraryState::opening;
  s_->backend = std::move(backend);
}

McpServer::~McpServer() = default;

void McpServer::library_opened(std::string instance_id) {
  {
    std::lock_guard lock(s_->library_m);
    s_->config.instance_id = std::move(instance_id);
    s_->library = Session::LibraryState::open;
  }
  s_->library_changed.notify_all();
}

void McpServer::library_failed() {
  std::shared_ptr<LineWriter> out;
  {
    std::lock_guard lock(s_->library_m);
    s_->library = Session::LibraryState::failed;
    s_->output_shut = true;
    out = s_->out;
  }
  s_->library_changed.notify_all();
  // Waits for a line being written to end, so the output never stops inside a message.
  if (out) out->close();
}

// The reading side of one session: takes the input line by line, in order, answering what must be
// answered in order itself and handing every other request to the pool as a task.
class McpServer::LineHandler {
 public:
  LineHandler(std::shared_ptr<Session> s, TaskPool& pool) : s_(std::move(s)), pool_(pool) {}

  bool set_up() const { return set_up_; }

  void handle(std::string_view line) {
    RpcMessage m = read_rpc_message(line);
    switch (m.kind) {
      case RpcMessage::Kind::invalid:
        s_->out->write_line(rpc_error_line(m.id_text, m.error));
        return;
      case RpcMessage::Kind::response:
        return;  // this server asks the client nothing, so no answer is awaited
      case RpcMessage::Kind::notification:
        if (set_up_) notification(m);
        return;
      case RpcMessage::Kind::request:
        request(std::move(m));
        return;
    }
  }

 private:
  // The connected notice resets the session's state at the writer. A request that overtook it would
  // find its state dropped afterwards and get a second first call, so requests read after the notice
  // wait for it here, on the reading thread: never on a pool worker, which the notice itself needs.
  struct NoticeGate {
    std::mutex m;
    std::condition_variable done;
    std::size_t pending = 0;
  };

  void wait_for_notices() {
    std::unique_lock lock(notices_->m);
    notices_->done.wait(lock, [this] { return notices_->pending == 0; });
  }

  void notification(const RpcMessage& m) {
    if (m.method == "notifications/initialized") {
      {
        std::lock_guard lock(notices_->m);
        ++notices_->pending;
      }
      pool_.submit([s = s_, gate = notices_] {
        s->connected_notice();
        std::lock_guard lock(gate->m);
        --gate->pending;
        gate->done.notify_all();
      });
    } else if (m.method == "notifications/cancelled") {
      if (const Json* id = json_member(m.params, "requestId")) s_->flights.cancel(*id);
    }
  }

  void request(RpcMessage m) {
    if (m.method == "initialize") {
      // Taken in input order, never as a task: it only records the client, and every request read
      // after it must see the client it names.
      const Answer answer = s_->initialize(m.params);
      s_->write(m.id_text, answer);
      if (answer) set_up_ = true;
      s_->start_opening();
      // While the client reads the answer: the list its next request will likely ask for.
      s_->settle_tools();
    } else if (set_up_) {
      submit(std::move(m));
    } else if (m.method == "ping") {
      // Until the connection is set up, messages are taken one at a time, in order.
      s_->write(m.id_text, ok(OrderedJson::object()));
    } else if (const auto missing = missing_meta(m.params); !missing.empty()) {
      s_->write(m.id_text, std::unexpected(meta_error(missing)));
    } else if (const auto version = meta_version(m.params); !is_known_protocol_version(*version)) {
      s_->write(m.id_text, std::unexpected(unsupported_version(*version)));
    } else if (m.method == "server/discover") {
      s_->write(m.id_text, ok(discover_result()));
    } else {
      // A request that states its version and capabilities itself sets the connection up.
      set_up_ = true;
      submit(std::move(m));
    }
  }

  void submit(RpcMessage m) {
    wait_for_notices();
    std::string key = s_->flights.start(m.id);
    auto msg = std::make_shared<RpcMessage>(std::move(m));
    pool_.submit([s = s_, msg, key = std::move(key)] {
      if (!s->await_library()) {
        (void)s->flights.finish(key);
        return;
      }
      Answer answer;
      try {
        answer = s->handle(*msg);
      } catch (const std::exception& e) {
        answer = error(kInternalError, "Internal error: " + std::string(e.what()));
      } catch (...) {
        answer = error(kInternalError, "Internal error.");
      }
      if (s->flights.finish(key)) s->write(msg->id_text, answer);
    });
  }

  std::shared_ptr<Session> s_;
  TaskPool& pool_;
  bool set_up_ = false;
  std::shared_ptr<NoticeGate> notices_ = std::make_shared<NoticeGate>();
};

SessionEnd McpServer::serve(std::istream& in, std::ostream& out) {
  const std::shared_ptr<Session> s = s_;
  {
    std::lock_guard lock(s->library_m);
    s->out = std::make_shared<LineWriter>(out);
    if (s->output_shut) s->out->close();
  }
  TaskPool pool(limits_.max_workers, limits_.max_queued);
  InputLineReader reader(in, limits_.max_line_bytes);
  LineHandler lines(s, pool);

  while (auto line = reader.next()) {
    if (line->too_long) {
      s->out->write_line(rpc_error_line(
          "null", {kInvalidRequest,
                    "Invalid request: a message may hold at most " + std::to_string(limits_.max_line_bytes) +
                        " bytes.",
                    std::nullopt}));
    } else if (!is_blank(line->text)) {
      lines.handle(line->text);
    }
    s->start_opening();
    if (s->out->failed()) break;
  }
  s->start_opening();

  SessionEnd end;
  // Calls that are still running get their answers written before the session lets go.
  end.abandoned = pool.wait_idle(limits_.drain);
  if (end.abandoned > 0) pool.abandon();
  const bool output_failed = s->out->failed();
  // A call that outlives the wait must not write to a stream the caller may have closed.
  s->out->close();
  if (output_failed) {
    end.kind = SessionEnd::Kind::failed;
    end.error = "writing to standard output failed";
  } else if (!lines.set_up()) {
    end.kind = SessionEnd::Kind::not_set_up;
    end.error = "the input ended before the client's initialize request";
  }
  return end;
}

}  // namespace ulvane
