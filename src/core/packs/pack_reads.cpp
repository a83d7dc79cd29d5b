/*
 * Reads files of one project folder for the packs and reports every kind of failure as nothing
 * found. read_idrel_board builds on read_idrel_text and so shares its link check, while
 * log_month_names only lists names and opens no file.
 */
#include "core/packs/pack_reads.hpp"

#include <filesystem>

#include "core/formats/library_layout.hpp"
#include "core/formats/list_builders.hpp"
#include "core/formats/shaping.hpp"
#include "core/formats/sort_orders.hpp"
#include "core/library/engine.hpp"
#include "core/library/pending_writes.hpp"
#include "core/store/library_files.hpp"

namespace ulvane {

std::optional<std::string> read_idrel_text(const Engine& engine, std::string_view id, std::string_view rel) {
  const std::filesystem::path dir = idrel_dir(engine.root(), id);
  // The check must come before the read, or a link leading outside would already have been
  // followed.
  if (!check_inside_idrel(dir, join_rel(dir, rel))) return std::nullopt;
  return read_pending(PendingWrites{}, engine, idrel_file_path(id, rel));
}

std::optional<TaskBoard> read_idrel_board(const Engine& engine, std::string_view id) {
  auto text = read_idrel_text(engine, id, kTasksMd);
  if (!text) return std::nullopt;
  auto board = parse_tasks(*text);
  if (!board) return std::nullopt;
  return std::move(*board);
}

std::vector<std::string> log_month_names(const Engine& engine, std::string_view id) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(idrel_log_dir(engine.root(), id), ec);
  if (ec) return names;
  // A failing step ends the walk, and the names read so far are still used.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(entry_name(*it));
  }
  std::vector<std::string> out = collect_log_month_files(names);
  // A directory listing comes in no set order, so the names are sorted here.
  sort_strings(out);
  return out;
}

}  // namespace ulvane
