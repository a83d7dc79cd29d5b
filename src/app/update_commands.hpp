// The updater as the shell wires it: the host it calls back (the program log, the `ulvane-update`
// event, the button's state, the app's services, the end of the program, this run's arguments), its
// three commands and the one timed check of a run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/command_router.hpp"
#include "update/update_service.hpp"

namespace ulvane::app {

inline constexpr std::string_view kUpdateEvent = "ulvane-update";

class ShellUpdateHost final : public update::UpdateHost {
 public:
  ShellUpdateHost(Shell& shell, std::vector<std::string> run_arguments)
      : shell_(shell), run_arguments_(std::move(run_arguments)) {}

  void log_line(std::string_view line) override;
  void emit_update(const Json& status) override;
  void save_ui() override;
  void release() override;
  void app_start() override;
  void exit_process(int code) override;
  std::vector<std::string> run_arguments() override { return run_arguments_; }

 private:
  Shell& shell_;
  std::vector<std::string> run_arguments_;
};

CommandAnswer update_check_command(Shell& shell, const CommandArgs& args, std::string_view window);
CommandAnswer update_status_command(Shell& shell, const CommandArgs& args, std::string_view window);
CommandAnswer update_install_command(Shell& shell, const CommandArgs& args, std::string_view window);

// Arms the quiet check of this run, once, outside smoke runs and as `updates_enabled` allows; the
// timer is kept in `Shared` for the rest of the run.
void arm_update_check(Shell& shell, bool smoke);

}  // namespace ulvane::app
