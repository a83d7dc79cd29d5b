// The command `ulvane` of the app's pages: one operation by its exact name with one JSON value of
// arguments, answered with one JSON value or one error text that the page shows unchanged.
//
// app_command blocks until the operation is done and may run on many threads at once; it keeps
// nothing between calls and holds no lock across a Library call. The shell runs it on worker
// threads, never on the GTK main thread (connect_test waits up to 20 s for a server). Nothing it
// reads or answers is logged: arguments and answers may carry a token secret or a file's text.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "appkit/app_op.hpp"
#include "appkit/library_calls.hpp"

namespace ulvane {

struct AppOpRow {
  AppOp op;
  std::string_view name;
};

// The 55 operations, in AppOp order.
std::span<const AppOpRow> app_op_rows();
// The operation of exactly this name (bytes and case, nothing trimmed).
std::optional<AppOp> find_app_op(std::string_view name);

// The answer, or "Unknown app command '<name>'." for a name outside the table.
AppAnswer app_command(AppCore& core, std::string_view name, const Json& args);

}  // namespace ulvane
