// The built-in demo Library: a fixed script of 64 real tool calls by five bots, played through the
// Library's own writer on a settable clock, so every file, history commit and activity line carries
// its scripted date. Built once, into a folder whose `projects` is missing or empty.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/access/core.hpp"
#include "core/base/clock.hpp"
#include "core/base/json_text.hpp"
#include "core/library/engine_options.hpp"

namespace ulvane {

// What a step does: one tool call, a section replaced after reading its hash, or a workflow written.
enum class DemoAction { call, replace_section, write_workflow };

// One row of the script. `clock`: a date-time to set, "+<seconds>" to advance, "now" for the
// computer's own time, or empty to keep the clock of the step before. For replace_section the
// arguments are `idrel`, `section` and `content`; for write_workflow `idrel` and `workflow`.
struct DemoStep {
  int step;
  std::string_view clock;
  std::string_view bot;
  DemoAction action;
  std::string_view tool;  // call only
  Json args;
};

struct DemoWorkflow {
  std::string_view name;
  std::string_view title;
  std::string_view triggers;
  std::vector<std::string_view> steps;
  std::vector<std::string_view> notes;
};

// The script and its workflows, built afresh.
std::vector<DemoStep> demo_script();
const std::vector<DemoWorkflow>& demo_workflows();

// The workflow file: frontmatter with the triggers, the title, numbered steps and the notes.
std::string demo_workflow_text(const DemoWorkflow& w);

struct DemoOptions {
  // The time of the one step that runs on the computer's clock (the live task lease).
  std::function<DateTime()> now;
  // Handed to the Engine (see EngineOptions::fault); empty in the program.
  std::function<std::optional<CoreError>(std::string_view step, std::string_view path)> fault;
};

// Builds the demo into `folder`, or does nothing when its `projects` already holds an entry.
std::expected<void, std::string> build_demo_library(const std::filesystem::path& folder,
                                                    const DemoOptions& options = {});

// One call as `bot` (session "demo-<bot>"): the reply, or "demo <tool> <arguments>: <error>".
std::expected<Json, std::string> demo_call(Core& core, std::string_view bot, std::string_view tool, const Json& args);
// idrel_read of the section, then idrel_update replacing it with that hash.
std::expected<void, std::string> demo_replace_section(Core& core, std::string_view bot, std::string_view idrel,
                                                      std::string_view section, std::string_view content);
// idrel_write of workflows/<name>.md.
std::expected<void, std::string> demo_write_workflow(Core& core, std::string_view bot, std::string_view idrel,
                                                     const DemoWorkflow& workflow);

}  // namespace ulvane
