// The Engine's directory of Idrels: the id, title and status of every Idrel, so that a name lookup or
// a listing need not read every idrel.md on every call. It answers only after sync, which brings it up
// to date with the disk whoever changed it:
// 1. The projects folder is looked at by path; a different folder (or none) starts the directory over.
// 2. A change watch on the projects folder and each real sub-folder reports entries made, removed or
//    renamed and every change to an idrel.md made through its folder, by any program, and a watch on
//    each idrel.md itself reports a hard link made to it; only those entries are read again.
// 3. What the watch cannot vouch for (an idrel.md that is a link or has a hard link elsewhere, which
//    can be written through that name unheard, a linked Idrel folder, a folder or file the system
//    would not watch, or every entry when the system gives no watch) is checked by the stamp of its
//    idrel.md, and the projects folder by its own stamp, at every sync.
// The Idrels and titles it answers are those idrel_ids and idrel_title would read at that moment.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_read.hpp"
#include "platform/folder.hpp"
#include "platform/folder_watch.hpp"

namespace ulvane {

struct IdrelFacts {
  std::string title;                  // the first `title` of the frontmatter, else the id
  std::optional<std::string> status;  // the first `status`, none without one or without readable frontmatter
};

// The status idrel_list shows: the frontmatter's, or "active" where it has none or an empty one.
std::string listed_status(const IdrelFacts& facts);

// What resolve_idrel reads of one idrel.md: its bytes, or the failure to read them.
IdrelFacts idrel_facts(std::string_view id, const std::expected<std::string, platform::FileReadError>& bytes);

class IdrelDirectory {
 public:
  IdrelDirectory() = default;
  // Without a watch every entry is checked by stamp, as where the system gives none.
  explicit IdrelDirectory(bool use_watch) : use_watch_(use_watch) {}

  void sync(const std::filesystem::path& projects);

  // The ids of all Idrels in byte order.
  std::vector<std::string> ids() const;
  // Each Idrel in byte order of its id.
  template <class Fn>
  void for_each(Fn&& fn) const {
    for (const auto& [id, entry] : entries_) {
      if (entry.idrel) fn(id, *entry.idrel);
    }
  }
  // Each Idrel whose listed_status is `status`, in byte order of its id; it costs what it hands out.
  template <class Fn>
  void for_each_listed(std::string_view status, Fn&& fn) const {
    auto it = by_status_.find(status);
    if (it == by_status_.end()) return;
    for (const std::string& id : it->second) fn(id, *entries_.find(id)->second.idrel);
  }
  // The facts of the Idrel `id`, none when there is no such Idrel.
  const IdrelFacts* find(std::string_view id) const;
  // The first id, in byte order, whose id or title equals `name` when ASCII case is ignored.
  std::optional<std::string> first_named(std::string_view name) const;

 private:
  struct Entry {
    std::optional<IdrelFacts> idrel;            // none: an entry of projects that is no Idrel
    std::optional<platform::FileStamp> stamp;  // of its idrel.md when last read
  };
  void start_over();
  void refresh(const std::string& name);
  void drop(const std::string& name);
  void index(const std::string& name, const IdrelFacts& facts);
  void unindex(const std::string& name, const IdrelFacts& facts);

  bool use_watch_ = true;
  std::filesystem::path projects_;
  std::optional<platform::FileStamp> projects_stamp_;  // none: missing or never looked at
  bool started_ = false;
  std::optional<platform::Folder> folder_;
  std::optional<platform::FolderWatch> watch_;
  std::map<std::string, Entry, std::less<>> entries_;  // by name; only names that are valid Unicode
  std::set<std::string, std::less<>> stamp_checked_;  // the entries the watch does not vouch for
  // ASCII-folded id and title -> the Idrels that carry it; the first in byte order answers.
  std::map<std::string, std::set<std::string>, std::less<>> by_folded_name_;
  // listed_status -> the Idrels that have it.
  std::map<std::string, std::set<std::string>, std::less<>> by_status_;
};

}  // namespace ulvane
