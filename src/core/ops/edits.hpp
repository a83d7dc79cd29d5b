// Section and file edits with optimistic concurrency: idrel_update edits one "## " section of an Idrel
// file against the base_hash the bot read, idrel_write writes a whole workflow file. Also the rules all
// writers of idrel.md share (word caps, the updated/updated_by stamp), the conflict diff, and the
// listing of an Idrel's workflows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"
#include "core/base/markdown.hpp"
#include "core/formats/workflow_doc.hpp"

namespace ulvane {

struct Engine;
struct PendingWrites;
struct Caller;
struct UpdateIn;
struct WriteIn;

inline constexpr std::size_t kIdrelMdHardCap = 2000;  // words
inline constexpr std::size_t kIdrelMdSoftCap = 1500;  // words; 1,501 and more draw a warning
inline constexpr std::size_t kWorkflowWordWarning = 800;

// invalid "Unknown mode '<mode trimmed, lower-cased>'. Use replace, append or prepend."
Result<UpdateMode> parse_update_mode(std::string_view mode);
// The unified line diff from the current text to the proposed one ("current" / "yours").
std::string conflict_diff(std::string_view current, std::string_view proposed);
// Words of the bodies of all "## " sections; frontmatter, title, goal line and headings not counted.
std::size_t idrel_md_words(std::string_view text);
// Every CR LF made LF; lone CRs stay.
std::string normalize_newlines(std::string_view text);
// Stamps updated and updated_by into idrel.md through the overlay; nothing when it does not exist.
Status touch_idrel_md(Engine& engine, PendingWrites& pending, const std::string& idrel_id,
                      std::string_view bot_name);
// The workflows directly in workflows/, sorted by name, then title.
std::vector<WorkflowEntry> list_workflows(Engine& engine, const PendingWrites& pending,
                                          const std::string& idrel_id);

Result<Json> handle_idrel_update(Engine& engine, const Caller& caller, const UpdateIn& in);
Result<Json> handle_idrel_write(Engine& engine, const Caller& caller, const WriteIn& in);

}  // namespace ulvane
