/*
 * Parses an Idrel's tasks.md afresh on every call and stops at the first unchecked task whose live
 * claim belongs to either bot id.
 */
#include "core/library/live_claim_check.hpp"

#include "core/base/json_text.hpp"
#include "core/formats/library_layout.hpp"
#include "platform/file_read.hpp"

namespace ulvane {

bool holds_live_claim(const std::filesystem::path& library, LocalTime now, std::string_view a, std::string_view b,
                      std::string_view idrel) {
  auto bytes = platform::read_file_bytes(idrel_file(library, idrel, kTasksMd));
  if (!bytes || !is_valid_utf8(*bytes)) return false;
  auto board = parse_tasks(*bytes);
  if (!board) return false;
  // The checked flag, not the section, rules a task out, so an unchecked task under Done still
  // counts.
  for (const auto* section : {&board->open, &board->done}) {
    for (const BoardEntry& entry : *section) {
      const Task* task = std::get_if<Task>(&entry);
      if (task == nullptr || task->checked) continue;
      if (auto claim = live_claim(*task, now); claim && (claim->bot == a || claim->bot == b)) return true;
    }
  }
  return false;
}

}  // namespace ulvane
