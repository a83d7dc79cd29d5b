// Workflow files (workflows/<name>.md) read into WorkflowDocs, and the matcher that scores every
// workflow of an Idrel against a sentence of work. The matcher reads the workflow files, the three
// newest month logs (for the "did" lines that count as history hits) and, when the Engine has one,
// the full-text index. Nothing is written or cached. A failing search is the matcher's failure;
// best_workflow_match drops it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/formats/pack_records.hpp"

namespace ulvane {

struct Engine;

// Never fails: a file without structure gives empty lists and the name as title.
WorkflowDoc parse_workflow(std::string_view path, std::string_view content);
// The `triggers` of the frontmatter block: an inline list, or "- " lines below a bare "triggers:".
std::vector<std::string> workflow_triggers(std::string_view content);
// Whether the line reads as a warning ("gotcha", "careful", "never ", "must " ...; ASCII case ignored).
bool is_gotcha_line(std::string_view line);

// The "did" texts of the newest three month logs, in file order.
std::vector<std::string> recent_did_texts(const Engine& engine, std::string_view idrel_id);

// Every readable workflow of the Idrel scored against the request, best first, ties by path.
Result<std::vector<WorkflowMatch>> match_workflows(Engine& engine, std::string_view idrel_id,
                                                   std::string_view request);
// The best match when it scores at least 0.3; none for a text under 3 bytes (trimmed) or a failure.
std::optional<WorkflowMatch> best_workflow_match(Engine& engine, std::string_view idrel_id, std::string_view text);

}  // namespace ulvane
