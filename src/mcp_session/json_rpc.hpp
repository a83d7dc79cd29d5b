// JSON-RPC 2.0 framing of the session: how one input line is read as a message, and how answers
// are written (one compact line each, members in their declared order).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/json_text.hpp"

namespace ulvane {

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kResourceNotFound = -32002;
inline constexpr int kUnsupportedProtocolVersion = -32022;

struct RpcError {
  int code = 0;
  std::string message;
  std::optional<OrderedJson> data;
};

// One message read from a line.
struct RpcMessage {
  enum class Kind { request, notification, response, invalid };
  Kind kind = Kind::invalid;
  Json id;             // requests: a string or a number; null otherwise
  std::string id_text = "null";  // the id to echo: a number exactly as sent, a string as JSON text
  std::string method;  // requests and notifications
  Json params;         // an object; empty object when absent
  RpcError error;      // invalid: what to answer (the id is the message's when it could be read)
};

// Reads one line by the JSON reading rule of json_text.hpp. Text that is not JSON, or nested too
// deep, is a parse error that says where the text broke; JSON that is not a JSON-RPC 2.0 message is
// an invalid request.
RpcMessage read_rpc_message(std::string_view line);

// The id `id` read from `message_text` as an answer writes it back: a number with exactly the digits
// it was sent with (123456789012345678901234567890 and -0 stay as they are), anything else as compact
// JSON. Every transport echoes ids through this.
std::string rpc_id_text(std::string_view message_text, const Json& id);

// `id_text` is the id as RpcMessage::id_text holds it ("null" when there is none); `result` is the
// result value already written as compact JSON.
std::string rpc_result_line(std::string_view id_text, std::string_view result);
std::string rpc_error_line(std::string_view id_text, const RpcError& error);

}  // namespace ulvane
