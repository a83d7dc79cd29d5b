// Filing one line into a place of an Idrel file unless it is already there: a line of a "## "
// section, a note of a workflow, an item of the inbox. A line counts as already there when it
// repeats a line of the same place (`repeats`: alike in wording, equal in its numbers). Each function only
// stages the changed file into the caller's overlay (the caller makes the one guarded write) and
// answers whether it added the line. A file that exists but cannot be read as text fails the call:
// it is never taken for missing, and never rebuilt from a template.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/text.hpp"

namespace ulvane {

struct Engine;
struct PendingWrites;
struct Caller;

// The similarity at or above which two texts are the same note.
inline constexpr double kSameNoteSimilarity = kRepeatSimilarity;

// Appends `line` to the section `section` of the Library file `lib_path` (the section is added at
// the end when missing; a missing file counts as empty) unless the section already holds it, leading
// "- " marks ignored on both sides.
Result<bool> section_has_line(Engine& engine, PendingWrites& pending, std::string_view lib_path,
                              std::string_view section, std::string_view line);

// section_has_line for the "Notes" of a workflow file; a missing file starts as
// "# <name>\n## Steps\n## Notes\n" with the name on one line.
Result<bool> add_workflow_note(Engine& engine, PendingWrites& pending, std::string_view lib_path,
                               std::string_view line, std::string_view workflow_name);

// Appends "- <now> · <bot slug> · [<label>: ]<text on one line>" to the "Items" of the Idrel's
// inbox.md (a missing file starts from the template) unless an item anywhere in the file already
// files the same text with the same label.
Result<bool> append_inbox_item(Engine& engine, PendingWrites& pending, const std::string& idrel_id,
                               const Caller& caller, std::string_view label, std::string_view text);

}  // namespace ulvane
