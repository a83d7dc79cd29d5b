/*
 * Answers a read request with the text of a file, a section or some lines, plus the hashes that a
 * later edit is checked against. The handler narrows in steps: it resolves the Idrel, checks the
 * path, reads the file, picks the section and last cuts the lines. Each hash is taken before the
 * line cut. The two error builders list the files or section titles that exist, so the caller can
 * correct its request.
 */
#include "core/ops/read_file.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/library/engine.hpp"
#include "core/library/guarded_write.hpp"
#include "core/library/pending_writes.hpp"
#include "core/library/bot_records.hpp"
#include "core/library/idrel_lookup.hpp"
#include "core/tools/tool_error.hpp"
#include "core/formats/idrel_path.hpp"
#include "core/formats/library_layout.hpp"
#include "core/store/library_files.hpp"
#include "core/ops/line_slice.hpp"
#include "core/ops/file_text.hpp"
#include "core/tools/tool_inputs.hpp"

namespace ulvane {

CoreError no_file_error(const std::filesystem::path& library, const std::string& idrel_id,
                        std::string_view path) {
  const auto dir = idrel_dir(library, idrel_id);
  std::vector<std::string> files;
  (void)walk_files(dir, dir, files);  // a listing that fails part-way still shows what it found
  // Sorted so that the message doesn't depend on the order in which the directory is walked.
  std::sort(files.begin(), files.end());
  return CoreError::not_found(
      fmt::format("No file '{}' in Idrel '{}'. Files: {}.", path, idrel_id, fmt::join(files, ", ")));
}

CoreError no_section_error(const SectionDoc& doc, std::string_view wanted, std::string_view path) {
  std::vector<std::string_view> titles;
  for (const auto& s : doc.sections) titles.push_back(s.title);
  return CoreError::not_found(
      fmt::format("No section '## {}' in {}. Sections: {}.", wanted, path, fmt::join(titles, ", ")));
}

Result<Json> handle_idrel_read(Engine& engine, const ReadIn& in) {
  auto idrel = resolve_idrel(engine, in.idrel);
  if (!idrel) return fail(idrel.error());
  const std::string& id = idrel->id;
  auto path = clean_rel_path(in.path);
  if (!path) return fail(path.error());
  const auto root = engine.root();
  const auto dir = idrel_dir(root, id);
  const auto target = join_rel(dir, *path);
  // The cleaned path is checked again once joined to the Idrel's directory, and before anything is
  // read from it.
  if (auto inside = check_inside_idrel(dir, target); !inside) return fail(inside.error());

  auto read = read_disk_text(target, idrel_file_path(id, *path));
  if (!read) return fail(read.error());
  // An unreadable file has already failed above; an empty result here means there is no such file.
  if (!*read) return fail(no_file_error(root, id, *path));
  const std::string& file = **read;

  Json reply = Json::object();
  reply["ok"] = true;
  reply["idrel"] = id;
  reply["path"] = *path;
  reply["file_hash"] = short_hash(file);
  std::string content;
  bool by_section = false;
  // A blank section counts as none given, so the whole file is returned and "section" is null.
  if (in.section && !trim_white_space(*in.section).empty()) {
    const SectionDoc doc = parse_sections(file);
    auto at = find_section(doc, *in.section);
    if (!at) return fail(no_section_error(doc, *in.section, *path));
    content = section_text(doc.sections[*at].body);
    reply["section"] = doc.sections[*at].title;
    by_section = true;
  } else {
    content = file;
    reply["section"] = nullptr;
  }
  // Must stay above the line cut: a request for lines "3-9" still gets the hash of the full
  // section or file.
  reply["hash"] = short_hash(content);

  if (in.lines && !trim_white_space(*in.lines).empty()) {
    auto range = parse_line_range(*in.lines);
    if (!range) return fail(range.error());
    LineSlice slice = slice_lines(content, range->first, range->second);
    content = std::move(slice.text);
    reply["lines"] = Json{{"from", slice.from}, {"to", slice.to}, {"total", slice.total}, {"partial", slice.partial}};
    reply["note"] = fmt::format(
        "{}. This is a partial slice; hash is for the whole {}, so pass it as base_hash only with an edit "
        "based on the full text.",
        slice.label, by_section ? "section" : "file");
    // The label is moved out only here, after the note has used it.
    reply["slice"] = std::move(slice.label);
  }
  reply["content"] = std::move(content);
  return reply;
}

}  // namespace ulvane
