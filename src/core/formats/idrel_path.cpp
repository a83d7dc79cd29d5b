/*
 * Checks and sorts paths purely as text. clean_rel_path normalizes separators first, then judges
 * the path as a whole, then each part, and last the file ending of the rejoined result. The
 * classifiers below compare exact text, so they expect paths already in that form.
 */
#include "core/formats/idrel_path.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/base/json_text.hpp"
#include "core/base/text.hpp"
#include "core/formats/library_layout.hpp"
#include "core/formats/split_idrel_path.hpp"

namespace ulvane {

namespace {

bool has_control_char(std::string_view s) {
  for (char ch : s) {
    // Without the cast, bytes of multi-byte UTF-8 characters would be negative where char is
    // signed and count as control characters.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

bool is_markdown_path(std::string_view path) {
  // The length test must come first, as the subtraction would wrap on a shorter path.
  if (path.size() < 3) return false;
  std::string_view tail = path.substr(path.size() - 3);
  return tail[0] == '.' && (tail[1] == 'm' || tail[1] == 'M') && (tail[2] == 'd' || tail[2] == 'D');
}

CoreError invalid_path_error() { return CoreError::invalid("Path is not valid text."); }

// As an example, " .\workflows//Render.MD " is trimmed, becomes "./workflows//Render.MD", loses
// its "./" and its empty part, and comes back as "workflows/Render.MD".
Result<std::string> clean_rel_path(std::string_view path) {
  std::string rest(trim_white_space(path));
  for (char& c : rest) {
    // Done before any check, so "..\x.md" splits into parts and is refused like "../x.md".
    if (c == '\\') c = '/';
  }
  std::string_view view = rest;
  while (view.starts_with("./")) view.remove_prefix(2);
  if (view.empty()) {
    return fail(CoreError::invalid("Path is empty. Use e.g. 'idrel.md' or 'workflows/render.md'."));
  }
  // On Linux "/" is the only absolute form; ":" also catches Windows drive letters and streams.
  if (view.front() == '/' || view.find(':') != std::string_view::npos) {
    return fail(CoreError::refused("Paths must be relative to the Idrel, like 'workflows/render.md'."));
  }

  // These views point into `rest`, which must not change until they are joined.
  std::vector<std::string_view> taken;
  for (std::string_view name : split_parts(view, '/')) {
    if (name.empty() || name == ".") continue;
    // Tested before the hidden-name rule, which would also match ".." but give the wrong reason.
    if (name == "..") {
      return fail(CoreError::refused("Paths can't leave the Idrel ('..' and absolute paths are refused)."));
    }
    if (name.front() == '.') return fail(CoreError::refused("Hidden files and folders are off limits."));
    // A NUL or control character would cut or bend the name on its way to the file system, and
    // Windows refuses them in names anyway.
    if (is_device_name(name) || name.back() == ' ' || name.back() == '.' || has_control_char(name)) {
      // The name is sanitized for the message because its UTF-8 is checked only afterwards.
      return fail(CoreError::refused(
          fmt::format("'{}' isn't a usable file or folder name on Windows.", sanitize_utf8(name))));
    }
    if (!is_valid_utf8(name)) return fail(invalid_path_error());
    // Checked here so that the file system's own refusal never surfaces as a disk error.
    if (name.size() > kMaxFileNameBytes) {
      return fail(CoreError::invalid(fmt::format(
          "The name '{}' is too long for a file name (at most {} bytes). Use a shorter name; nothing was written.",
          clip_chars(name, 40), kMaxFileNameBytes)));
    }
    taken.push_back(name);
  }

  std::string joined;
  for (size_t i = 0; i < taken.size(); ++i) {
    if (i > 0) joined += '/';
    joined += taken[i];
  }
  // Tested on the joined text, so "notes.md/" passes as "notes.md", while a path of only "." parts
  // joins to nothing and is refused here.
  if (!is_markdown_path(joined)) return fail(CoreError::refused("Only .md files can be read or written."));
  return joined;
}

// Takes a path inside its Idrel, so a Library-relative one goes through idrel_inner_path first.
std::string file_kind(std::string_view p) {
  if (is_in_workflows_folder(p)) return "workflow";
  if (is_in_log_folder(p)) return "log";
  if (p == kTasksMd) return "task";
  if (p == kInboxMd) return "inbox";
  if (p == kIdrelMd) return "idrel";
  if (p == kDecisionsMd) return "decision";
  return "other";
}

std::string idrel_inner_path(std::string_view library_rel_path) {
  if (auto parts = split_idrel_path(library_rel_path)) return std::string(parts->inner);
  return std::string(library_rel_path);
}

}  // namespace ulvane
