// What the updater needs of the desktop shell, in one object the shell implements: its log, the page
// event, the floating button's saved state, the app core's shutdown and start, the end of the program,
// and the arguments of this run. Until the app services' update texts are wired, the shell also hands
// them in here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/json_text.hpp"

namespace ulvane::update {

// The failure kind ("unavailable", "offline", "error") and the user's sentence for a failed check.
struct UpdateErrorText {
  std::string kind;
  std::string text;
};

// What an override of the update address comes to: none (keep the configured endpoint), the address,
// or the sentence refusing it.
struct UrlRefusal {
  std::string text;
};
using UrlCheck = std::variant<std::monostate, std::string, UrlRefusal>;

class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  // One line of the program log ("ulvane-app: " and the stamp are the log's own).
  virtual void log_line(std::string_view line) = 0;
  // Emits `ulvane-update` with the status to every page; never blocks, called without any lock held.
  virtual void emit_update(const Json& status) = 0;
  // Saves the floating button's state under the shell's lock; a failure is the shell's to ignore.
  virtual void save_ui() = 0;
  // Shuts the Library services down and waits for it.
  virtual void release() = 0;
  // Starts the Library services again as at launch, waiting for it; its result is not looked at.
  virtual void app_start() = 0;
  // Ends the program with `code`. Returns only in tests.
  virtual void exit_process(int code) = 0;
  // This run's command-line arguments, without the program name.
  virtual std::vector<std::string> run_arguments() = 0;

  virtual UpdateErrorText update_error_text(std::string_view error) = 0;
  virtual std::string classify_update_error(std::string_view error, std::string_view context) = 0;
  virtual UrlCheck check_update_url(const std::optional<std::string>& value) = 0;
};

}  // namespace ulvane::update
