// Records that the focus pack and recall build and the shared sort orders read.
// Only the fields those orders and the list builders read are fixed here; the pack code owns the rest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/formats/workflow_doc.hpp"

namespace ulvane {

// Where a focus block is printed; the value is its rank among blocks.
enum class FocusSection : std::uint8_t {
  Goal = 0,
  SuggestedTask = 1,
  Decisions = 2,
  Workflow = 3,
  Gotchas = 4,
  Conflicts = 5,
};

struct FocusItem {
  std::string key;   // "goal", "task T-014", "D-005", "workflow deploy", "gotcha" ...
  std::string text;  // the block as printed, no final line end
  double weight = 0;
  std::optional<std::uint8_t> group;  // pinned rank: 0 suggested task, 1 workflow, 2 gotchas
  FocusSection section = FocusSection::Goal;
};

struct DecisionMatch {
  double score = 0;
  std::uint32_t number = 0;  // the nnn of "D-nnn"
  std::string line;
};

struct WorkflowMatch {
  WorkflowDoc doc;
  std::string reason;
  double score = 0;
};

struct RecallTaskMatch {
  std::string id;  // "T-014"
  std::string title;
  std::optional<std::string> priority;
  double score = 0;
  std::optional<std::string> claimed_by;
};

struct LogLineMatch {
  std::string path;
  std::string line;  // a whole "- " line of a month log
  double score = 0;
};

}  // namespace ulvane
