/*
 * Turns one line of input into an RpcMessage and builds the lines that answer it. A failed check
 * returns a message of kind invalid that carries its own error, so reading has a single return
 * path. The id is settled before the other members are checked, so a refusal can still echo it.
 * Both writers splice that id in as text.
 */
#include "mcp_session/json_rpc.hpp"

namespace ulvane {

namespace {

RpcMessage invalid(Json id, int code, std::string message, std::string id_text = "null") {
  RpcMessage m;
  m.kind = RpcMessage::Kind::invalid;
  m.id = std::move(id);
  m.id_text = std::move(id_text);
  m.error = {code, std::move(message), std::nullopt};
  return m;
}

bool usable_id(const Json& id) { return id.is_string() || id.is_number(); }

}  // namespace

std::string rpc_id_text(std::string_view message_text, const Json& id) {
  // Read as a double, a big integer would lose its digits.
  if (id.is_number()) {
    if (auto raw = json_member_text(message_text, "id")) return std::string(*raw);
  }
  return json_compact(id);
}

RpcMessage read_rpc_message(std::string_view line) {
  auto parsed = parse_json(line);
  if (!parsed) return invalid(nullptr, kParseError, "Parse error: " + parsed.error() + ".");
  Json& v = *parsed;
  if (!v.is_object()) {
    return invalid(nullptr, kInvalidRequest, "Invalid request: a message must be one JSON object.");
  }
  Json id = nullptr;
  const auto id_it = v.find("id");
  const bool has_id = id_it != v.end();
  // An id such as true or [1] stays null here and is refused further down, so an earlier failure
  // answers with "null".
  if (has_id && usable_id(*id_it)) id = *id_it;
  const std::string id_text = rpc_id_text(line, id);
  const auto version = v.find("jsonrpc");
  if (version == v.end() || !version->is_string() || *version != "2.0") {
    return invalid(id, kInvalidRequest, "Invalid request: \"jsonrpc\" must be \"2.0\".", id_text);
  }
  const auto method = v.find("method");
  if (method == v.end()) {
    // Tested before the id's type: {"jsonrpc":"2.0","id":null,"error":{}} counts as a response,
    // while a null id beside a method is invalid.
    if (has_id && (v.contains("result") || v.contains("error"))) {
      RpcMessage m;
      m.kind = RpcMessage::Kind::response;
      m.id = id;
      m.id_text = id_text;
      return m;
    }
    return invalid(id, kInvalidRequest, "Invalid request: a message needs a method.", id_text);
  }
  if (!method->is_string()) {
    return invalid(id, kInvalidRequest, "Invalid request: \"method\" must be a string.", id_text);
  }
  if (has_id && !usable_id(*id_it)) {
    return invalid(nullptr, kInvalidRequest, "Invalid request: \"id\" must be a string or a number.");
  }
  RpcMessage m;
  // An id that got this far is usable, so its presence alone makes this a request.
  m.kind = has_id ? RpcMessage::Kind::request : RpcMessage::Kind::notification;
  m.id = id;
  m.id_text = id_text;
  m.method = method->get<std::string>();
  const auto params = v.find("params");
  if (params == v.end() || params->is_null()) {
    m.params = Json::object();
  } else if (params->is_object()) {
    // Nothing reads the parsed value after this, and id and method are already copies.
    m.params = std::move(*params);
  } else {
    return invalid(id, kInvalidRequest, "Invalid request: \"params\" must be an object.", id_text);
  }
  return m;
}

// Neither argument is escaped or checked: 7 and {} give {"jsonrpc":"2.0","id":7,"result":{}}.
std::string rpc_result_line(std::string_view id_text, std::string_view result) {
  std::string line = "{\"jsonrpc\":\"2.0\",\"id\":";
  line += id_text;
  line += ",\"result\":";
  line += result;
  line += '}';
  return line;
}

std::string rpc_error_line(std::string_view id_text, const RpcError& error) {
  OrderedJson e = OrderedJson::object();
  e["code"] = error.code;
  e["message"] = error.message;
  // Absent data leaves the member out instead of writing null.
  if (error.data) e["data"] = *error.data;
  std::string line = "{\"jsonrpc\":\"2.0\",\"id\":";
  line += id_text;
  line += ",\"error\":";
  line += json_compact(e);
  line += '}';
  return line;
}

}  // namespace ulvane
