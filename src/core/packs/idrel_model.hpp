// The Idrel as the brief and the catch-up primer see it: load_idrel_md reads idrel.md, tasks.md,
// decisions.md, the newest month logs (with roll-up lines in front when the log is short), inbox.md
// and the workflow names through a call's overlay into one BriefPack. It only reads.
// Failures: idrel.md missing (not_found "Idrel '<id>' has no idrel.md."), idrel.md or tasks.md present
// but unreadable or not UTF-8 (that read error, naming the file), tasks.md not a task board (its
// parser's error). Every other file that is missing or unreadable counts as empty.
// Also here: the title-line reader and the focus-block writer that the other packs share.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/formats/pack_records.hpp"
#include "core/packs/brief_pack.hpp"

namespace ulvane {

struct Engine;
struct PendingWrites;

Result<BriefPack> load_idrel_md(const Engine& engine, const PendingWrites& pending, std::string_view id,
                                std::string_view title, std::size_t task_limit, std::size_t decision_limit,
                                std::size_t log_limit);

// Idrel-relative "log/<YYYY-MM>.md" paths of the month logs, ascending: the log folder's 10-byte ".md"
// names other than summary.md and such names staged in the overlay, less those staged for deletion.
std::vector<std::string> list_log_files(const Engine& engine, const PendingWrites& pending, std::string_view id);
// The newest `n` roll-ups of log/summary.md as one line each, oldest of them first; none when absent.
std::vector<std::string> recent_rollups(const Engine& engine, const PendingWrites& pending, std::string_view id,
                                        std::size_t n);

// Lines of one text, or of two one after the other; each call of next_h1_title goes on where the last
// one stopped.
class TitleLineCursor {
 public:
  explicit TitleLineCursor(std::string_view first, std::string_view second = {});
  bool next_line(std::string_view& line);

 private:
  std::string_view texts_[2];
  std::size_t at_ = 0;
  std::size_t pos_ = 0;
};

// The next line that begins with "#" and a blank, its rest trimmed; none when the lines run out.
std::optional<std::string> next_h1_title(TitleLineCursor& cursor);

// The focus block of one kind: its heading ("## Workflow: " with the first text on the heading line),
// then each item's text on a line; nothing when no item has that kind.
void push_brief_label(const std::vector<FocusItem>& items, FocusSection kind, std::string& out);

}  // namespace ulvane
