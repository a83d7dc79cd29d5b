// The one road of the app's operations to the Library: a tool call or an administration command,
// under the AppCore's caller, through its Backend. Tests put a recording LibraryCalls in
// AppCoreOptions::library; the app leaves it empty. Both calls block until the Library answers and
// hand back its reply, or the text the UI shows for its error, unchanged.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

struct AppCore;

class LibraryCalls {
 public:
  virtual ~LibraryCalls() = default;
  virtual Result<Json> call(std::string_view tool, Json args) = 0;
  virtual Result<Json> admin(std::string_view command, Json args) = 0;
};

// The reply, or error_text of the error.
using AppAnswer = std::expected<Json, std::string>;

AppAnswer app_call(AppCore& core, std::string_view tool, Json args);
AppAnswer app_admin(AppCore& core, std::string_view command, Json args);

}  // namespace ulvane
