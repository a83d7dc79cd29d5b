// What the updater needs of the desktop shell, in one object the shell implements: its log, the page
// event, the floating button's saved state, the app core's shutdown and start, the end of the program,
// and the arguments of this run. The user's texts for failures come from the app services
// (appkit/update_texts.hpp), not from here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_text.hpp"

namespace ulvane::update {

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
};

}  // namespace ulvane::update
