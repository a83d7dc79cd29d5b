// Turning the name a caller gives for an Idrel into its id and title. An id or title that matches the
// name (ASCII case ignored) wins, the first in id order; only then the id a new Idrel of that name
// would get, and only for names whose slug keeps their meaning ("My Web Site" finds my-web-site,
// "C++" does not find c, and a non-ASCII title does not find "untitled").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/library/idrel_directory.hpp"

namespace ulvane {

struct ResolvedIdrel {
  std::string id;
  std::string title;  // the first `title` of idrel.md's frontmatter, else the id

  bool operator==(const ResolvedIdrel&) const = default;
};

struct Engine;

// not_found "No Idrel named '<name>'. Call idrel_list to see Idrels, or idrel_create to make one."
Result<ResolvedIdrel> resolve_idrel(const std::filesystem::path& library, std::string_view name);
// The same, for the Engine's Library, from its directory of Idrels. Inside an IdrelNameScope a name
// found once is not looked up again: one tool call resolves its Idrel for the access check, the
// handler and the reply hints.
Result<ResolvedIdrel> resolve_idrel(const Engine& engine, std::string_view name);

// The Engine's directory of Idrels, brought up to date with the disk first.
const IdrelDirectory& idrel_directory(const Engine& engine);
// The ids of the Engine's Idrels, as idrel_ids lists them.
std::vector<std::string> idrel_ids(const Engine& engine);

// Keeps the Engine's resolved names for as long as it lives (one tool call; nested scopes share the
// outer one's). A write that changes an idrel.md empties the kept names, since a title may have moved.
class IdrelNameScope {
 public:
  explicit IdrelNameScope(const Engine& engine);
  ~IdrelNameScope();
  IdrelNameScope(const IdrelNameScope&) = delete;
  IdrelNameScope& operator=(const IdrelNameScope&) = delete;

 private:
  const Engine& engine_;
  bool opened_here_;
};

// The Idrel's title as resolve_idrel reads it.
std::string idrel_title(const std::filesystem::path& library, std::string_view id);

}  // namespace ulvane
