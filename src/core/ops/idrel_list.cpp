/*
 * Lets the directory choose the Idrels by status, then builds each entry from the text of its
 * idrel.md: the front matter for the fields, the preamble for the summary. Failed reads turn into
 * empty text, so a bad status filter is the one error returned here.
 */
#include "core/ops/idrel_list.hpp"

#include "core/base/markdown.hpp"
#include "core/formats/frontmatter.hpp"
#include "core/formats/library_layout.hpp"
#include "core/store/library_files.hpp"
#include "core/formats/line_reader.hpp"
#include "core/base/ascii_case.hpp"
#include "core/ops/file_text.hpp"
#include "core/library/idrel_lookup.hpp"
#include "core/library/engine.hpp"
#include "core/tools/tool_inputs.hpp"

namespace ulvane {

namespace {

// The text after "> " of the first preamble line that begins so, untouched.
std::string one_line_summary(std::string_view text) {
  // Only the preamble is searched, so a quote under a section heading is never taken for the
  // summary.
  const SectionDoc doc = parse_sections(text);
  for (std::string_view line : text_lines(doc.preamble)) {
    if (line.size() >= 2 && line.starts_with("> ")) return std::string(line.substr(2));
  }
  return {};
}

}  // namespace

Result<Json> handle_idrel_list(const Engine& engine, const ListIn& in) {
  const fs::path& library = engine.root();
  // The filter ignores ASCII case and is "active" when not given.
  const std::string filter = ascii_lower(in.status.value_or("active"));
  if (filter != "all" && filter != "active" && filter != "archived") {
    return fail(CoreError::invalid("status must be active, archived or all."));
  }
  // The directory knows every Idrel's status: only the Idrels listed are read from the disk.
  std::vector<std::string> listed;
  const auto keep = [&](const std::string& id, const IdrelFacts&) { listed.push_back(id); };
  if (filter == "all") idrel_directory(engine).for_each(keep);
  else idrel_directory(engine).for_each_listed(filter, keep);
  Json entries = Json::array();
  for (const std::string& id : listed) {
    auto read = read_disk_text(idrel_file(library, id, kIdrelMd), kIdrelMd);
    // A failed read and a missing file both end as empty text, and the entry then shows its id as
    // title.
    const std::string text = read && *read ? **read : std::string();
    FrontmatterPairs pairs;
    if (auto fm = parse_frontmatter(text); fm && *fm) pairs = std::move(**fm);

    const auto status_v = frontmatter_value(pairs, "status");
    const std::string status = status_v && !status_v->empty() ? *status_v : std::string("active");
    // Tests the status just read, which may differ from the directory's: with the filter "active",
    // a file that now says "archived" is dropped. The reverse is not covered, since an Idrel the
    // directory did not list is never read here.
    if (filter != "all" && status != filter) continue;

    const auto title = frontmatter_value(pairs, "title");
    const auto updated = frontmatter_value(pairs, "updated");
    const auto bots = frontmatter_value(pairs, "bots");
    entries.push_back(Json{{"bots", bots ? parse_inline_list(*bots) : std::vector<std::string>{}},
                           {"id", id},
                           {"one_line", one_line_summary(text)},
                           {"open_tasks", engine.open_tasks.count(idrel_file(library, id, kTasksMd))},
                           {"status", status},
                           {"title", title && !title->empty() ? *title : id},
                           {"updated", updated ? *updated : std::string()}});
  }
  // Taken before `entries` is moved into the reply.
  const std::size_t count = entries.size();
  return Json{{"count", count}, {"idrels", std::move(entries)}, {"ok", true}};
}

}  // namespace ulvane
