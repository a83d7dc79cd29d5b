// The operations that only forward: each reads its arguments by their rules, builds one argument
// object with the fixed values of its row and makes one Library call (a tool or an administration
// command), answering the reply or the error text unchanged. The rows are data: what is called, each
// member with its rule and the name it is sent under, and the fixed values. Nothing is called before
// every required member has been read; the first one missing decides the text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "appkit/app_op.hpp"
#include "appkit/library_calls.hpp"

namespace ulvane {

enum class ArgRule : std::uint8_t {
  required,   // a JSON string, used as it is
  text,       // a JSON string, even empty
  non_empty,  // a JSON string of at least one byte
  non_blank,  // a JSON string with a character beyond white space
  count,      // a JSON integer of zero or more
  passed_on,  // the member as it is, whatever its type, when it exists
  title,      // required, trimmed; blank after trimming is refused with kBlankTitle
};

struct ArgMember {
  std::string_view key;
  ArgRule rule;
  std::string_view send_as = {};     // the member's name in the call; `key` when empty
  bool trimmed = false;              // non_blank: the trimmed text is sent
  const char* fallback = nullptr;    // sent when the member is absent
};

struct FixedValue {
  std::string_view key;
  std::variant<std::int64_t, std::string_view> value;
};

enum class Route : std::uint8_t { tool, admin };

enum class ArgShape : std::uint8_t {
  members,       // an object of the listed members and fixed values
  whole_args,    // a copy of `args`, whatever it is
  idrel_scoped,  // idrel_op: a copy of the `args` object with `idrel` read as required
};

struct ForwardRow {
  AppOp op;
  Route route;
  std::string_view target;  // the tool or administration command
  ArgShape shape;
  std::span<const ArgMember> members;
  std::span<const FixedValue> fixed;
};

inline constexpr std::string_view kBlankTitle = "Give the Idrel a name first, for example the project's name.";

// Every forwarding row, tools first.
std::span<const ForwardRow> forward_rows();
// The row of `op`; none for an operation that does more than forward.
const ForwardRow* forward_row(AppOp op);

// Reads, then makes the row's one call.
AppAnswer run_forward(AppCore& core, const ForwardRow& row, const Json& args);

}  // namespace ulvane
