#include "core/library/idrel_lookup.hpp"

#include <fmt/format.h>

#include "core/base/json_text.hpp"
#include "core/base/text.hpp"
#include "core/formats/frontmatter.hpp"
#include "core/formats/library_layout.hpp"
#include "core/library/engine.hpp"
#include "core/store/library_files.hpp"
#include "platform/file_read.hpp"

namespace ulvane {

namespace {

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// A name whose slug is a fair spelling of it: ASCII letters and digits with plain word separators
// between them. "C++", "C#" or "日本語" lose what tells them apart when slugged.
bool slug_keeps_meaning(std::string_view name) {
  if (name.empty()) return true;  // the blank name is the slug of the empty title, "untitled"
  bool has_alnum = false;
  for (char ch : name) {
    const bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    has_alnum = has_alnum || alnum;
    if (alnum) continue;
    if (std::string_view(" \t-_.,:;!?'\"()/").find(ch) == std::string_view::npos) return false;
  }
  return has_alnum;
}

CoreError no_such_idrel(std::string_view name) {
  return CoreError::not_found(
      fmt::format("No Idrel named '{}'. Call idrel_list to see Idrels, or idrel_create to make one.", name));
}

// The walk below, answered from the directory: the first Idrel in id order whose id or title matches,
// else the one whose id is the name's slug.
Result<ResolvedIdrel> find_in_directory(const IdrelDirectory& directory, std::string_view name) {
  if (auto id = directory.first_named(name)) return ResolvedIdrel{*id, directory.find(*id)->title};
  if (slug_keeps_meaning(name)) {
    std::string slug = slugify(name);
    if (const IdrelFacts* facts = directory.find(slug)) return ResolvedIdrel{std::move(slug), facts->title};
  }
  return fail(no_such_idrel(name));
}

}  // namespace

std::string idrel_title(const std::filesystem::path& library, std::string_view id) {
  return idrel_facts(id, platform::read_file_bytes(idrel_file(library, id, kIdrelMd))).title;
}

Result<ResolvedIdrel> resolve_idrel(const std::filesystem::path& library, std::string_view raw_name) {
  const std::string_view name = trim_white_space(raw_name);
  const std::vector<std::string> ids = idrel_ids(library);
  std::vector<std::string> titles;
  titles.reserve(ids.size());
  for (const std::string& id : ids) {
    std::string title = idrel_title(library, id);
    if (equals_ascii_ci(id, name) || equals_ascii_ci(title, name)) return ResolvedIdrel{id, std::move(title)};
    titles.push_back(std::move(title));
  }
  if (slug_keeps_meaning(name)) {
    const std::string slug = slugify(name);
    for (size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] == slug) return ResolvedIdrel{ids[i], titles[i]};
    }
  }
  return fail(no_such_idrel(name));
}

const IdrelDirectory& idrel_directory(const Engine& engine) {
  engine.idrels.sync(projects_dir(engine.root()));
  return engine.idrels;
}

std::vector<std::string> idrel_ids(const Engine& engine) { return idrel_directory(engine).ids(); }

Result<ResolvedIdrel> resolve_idrel(const Engine& engine, std::string_view raw_name) {
  const std::string_view name = trim_white_space(raw_name);
  if (!engine.call_idrels) return find_in_directory(idrel_directory(engine), name);
  auto& kept = *engine.call_idrels;
  if (auto it = kept.find(name); it != kept.end()) return it->second;
  auto found = find_in_directory(idrel_directory(engine), name);
  // Only a found name is kept: a name that is not there yet may be created by this very call.
  if (found) kept.emplace(std::string(name), *found);
  return found;
}

IdrelNameScope::IdrelNameScope(const Engine& engine) : engine_(engine), opened_here_(!engine.call_idrels) {
  if (opened_here_) engine_.call_idrels.emplace();
}

IdrelNameScope::~IdrelNameScope() {
  if (opened_here_) engine_.call_idrels.reset();
}

}  // namespace ulvane
