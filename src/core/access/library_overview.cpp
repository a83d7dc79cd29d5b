/*
 * Builds the file listing of one Idrel from what is on disk at the time of the call. The Idrel's
 * name is resolved first, its folder is walked for paths, and each sorted path is read once and
 * turned into a JSON entry. Trouble with a single file shows only in that file's entry and does
 * not fail the listing.
 */
#include "core/access/library_overview.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/markdown.hpp"
#include "core/base/text.hpp"
#include "core/formats/idrel_path.hpp"
#include "core/formats/library_layout.hpp"
#include "core/formats/line_reader.hpp"
#include "core/library/engine.hpp"
#include "core/library/idrel_lookup.hpp"
#include "core/store/library_files.hpp"
#include "platform/file_read.hpp"

namespace ulvane {

namespace {

constexpr std::size_t kFirstLineChars = 90;

std::string_view group_of(std::string_view kind) {
  if (kind == "log") return "Log";
  if (kind == "workflow") return "Workflows";
  if (kind == "other") return "Other";
  return "Core";
}

// The named files are matched before the folders, and a path that matches none of them gets 4000.
int cap_of(std::string_view path) {
  if (path == kIdrelMd) return 1500;
  if (path == kTasksMd) return 3000;
  if (path == kDecisionsMd) return 6000;
  if (path == kInboxMd) return 2000;
  if (is_in_workflows_folder(path)) return 800;
  if (is_in_log_folder(path)) return 8000;
  return 4000;
}

Json file_entry(const std::filesystem::path& dir, const std::string& path) {
  platform::EntrySnapshot seen = platform::read_regular_file(join_rel(dir, path));
  std::string text;
  // On a failed read or invalid UTF-8 `text` stays empty, so the entry shows 0 bytes and the hash
  // of the empty text; the modified time is filled in separately, whenever the snapshot has one.
  if (seen.bytes && is_valid_utf8(*seen.bytes)) text = std::move(*seen.bytes);
  std::string modified;
  if (seen.modified) {
    modified = format_date_time(local_date_time(seen.modified->seconds, seen.modified->nanos), "%Y-%m-%d %H:%M");
  }
  // Words and first line are taken from the body after the frontmatter, while `bytes` and `hash`
  // cover the whole text. `body` points into `text`, which must stay unchanged until the entry is
  // built.
  const std::string_view body = std::string_view(text).substr(frontmatter_span(text).value_or(0));
  const std::string kind = file_kind(path);
  return Json{{"path", path},
              {"kind", kind},
              {"group", group_of(kind)},
              {"bytes", text.size()},
              {"words", word_count(body)},
              {"cap", cap_of(path)},
              {"first_line", clip_chars(first_meaningful_line(body), kFirstLineChars)},
              {"modified", std::move(modified)},
              {"hash", short_hash(text)}};
}

}  // namespace

std::string first_meaningful_line(std::string_view body) {
  LineReader lines(body);
  for (std::string_view line; lines.next(line);) {
    std::string_view t = trim_white_space(line);
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    while (!t.empty() && t.front() == '>') t.remove_prefix(1);
    // Markers are stripped in one pass: "#> Note" gives "Note", but "## > Note" gives "> Note",
    // because the space stops the second loop. A line of only "###" ends up empty and is skipped.
    t = trim_white_space(t);
    if (!t.empty()) return std::string(t);
  }
  return {};
}

Result<Json> library_overview(Engine& engine, std::string_view idrel_name) {
  auto resolved = resolve_idrel(engine, idrel_name);
  if (!resolved) return fail(resolved.error());
  const std::filesystem::path dir = idrel_dir(engine.root(), resolved->id);
  std::vector<std::string> paths;
  walk_files(dir, dir, paths);  // a listing that fails part-way shows what it found
  std::sort(paths.begin(), paths.end());
  Json files = Json::array();
  for (const std::string& path : paths) files.push_back(file_entry(dir, path));
  return Json{{"ok", true}, {"idrel", resolved->id}, {"title", resolved->title}, {"files", std::move(files)}};
}

}  // namespace ulvane
