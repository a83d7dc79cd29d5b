#include "core/library/idrel_directory.hpp"

#include <algorithm>

#include "core/base/json_text.hpp"
#include "core/base/text.hpp"
#include "core/formats/frontmatter.hpp"
#include "core/formats/library_layout.hpp"

namespace ulvane {

namespace {

std::string ascii_folded(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  }
  return out;
}

bool same_folder(const std::optional<platform::FileStamp>& a, const std::optional<platform::FileStamp>& b) {
  if (!a || !b) return !a && !b;
  return a->inode == b->inode && a->device == b->device;
}

std::string idrel_md_of(std::string_view name) {
  std::string rel(name);
  rel += '/';
  rel += kIdrelMd;
  return rel;
}

}  // namespace

IdrelFacts idrel_facts(std::string_view id, const std::expected<std::string, platform::FileReadError>& bytes) {
  IdrelFacts facts{std::string(id), std::nullopt};
  if (bytes && is_valid_utf8(*bytes)) {
    auto fm = parse_frontmatter(*bytes);
    if (fm && *fm) {
      if (auto title = frontmatter_value(**fm, "title")) facts.title = std::move(*title);
      facts.status = frontmatter_value(**fm, "status");
    }
  }
  return facts;
}

std::string listed_status(const IdrelFacts& facts) {
  return facts.status && !facts.status->empty() ? *facts.status : std::string("active");
}

void IdrelDirectory::sync(const std::filesystem::path& projects) {
  if (!started_ || projects != projects_) {
    projects_ = projects;
    start_over();
    return;
  }
  const std::optional<platform::FileStamp> now = platform::folder_stamp(projects_);
  if (!same_folder(now, projects_stamp_)) {
    start_over();
    return;
  }
  if (watch_) {
    platform::FolderWatch::Changes changes = watch_->take_changes();
    if (changes.everything) {
      start_over();
      return;
    }
    std::sort(changes.names.begin(), changes.names.end());
    changes.names.erase(std::unique(changes.names.begin(), changes.names.end()), changes.names.end());
    for (const std::string& name : changes.names) {
      if (is_valid_utf8(name)) refresh(name);
    }
  } else if (now != projects_stamp_ && folder_) {
    // Without a watch an entry made, removed or renamed shows only in the folder's own stamp, taken
    // before the listing so that a change during it shows next time.
    projects_stamp_ = now;
    auto listed = platform::Folder::open(projects_);
    std::set<std::string, std::less<>> names;
    if (listed) {
      for (platform::FolderEntry& e : listed->entries()) {
        if (is_valid_utf8(e.name)) names.insert(std::move(e.name));
      }
    }
    std::vector<std::string> gone;
    for (const auto& [name, entry] : entries_) {
      if (!names.contains(name)) gone.push_back(name);
    }
    for (const std::string& name : gone) drop(name);
    for (const std::string& name : names) refresh(name);
  }
  std::vector<std::string> moved;
  for (const std::string& name : stamp_checked_) {
    auto it = entries_.find(name);
    if (it == entries_.end() || folder_->stamp(idrel_md_of(name)) != it->second.stamp) moved.push_back(name);
  }
  for (const std::string& name : moved) refresh(name);
}

void IdrelDirectory::start_over() {
  started_ = true;
  entries_.clear();
  stamp_checked_.clear();
  by_folded_name_.clear();
  by_status_.clear();
  watch_.reset();
  folder_.reset();
  // The stamp and the watch come before the listing: a change after either shows at the next sync.
  projects_stamp_ = platform::folder_stamp(projects_);
  if (!projects_stamp_) return;
  if (use_watch_) watch_ = platform::FolderWatch::open(projects_, std::string(kIdrelMd));
  folder_ = platform::Folder::open(projects_);
  if (!folder_) return;
  auto listed = platform::Folder::open(projects_);
  if (!listed) return;
  for (const platform::FolderEntry& e : listed->entries()) {
    if (is_valid_utf8(e.name)) refresh(e.name);
  }
}

void IdrelDirectory::refresh(const std::string& name) {
  if (!folder_) return;
  const platform::EntryType type = folder_->own_type(name);
  if (type == platform::EntryType::unknown) {
    drop(name);
    return;
  }
  // A real folder is watched before its idrel.md is read, so a change after the read is reported.
  // A link is looked at by stamp: what it leads to may change where no watch sees it. A plain file
  // in projects never holds an idrel.md; only its replacement could, and the folder reports that.
  bool checked = type == platform::EntryType::symlink || !watch_;
  if (type == platform::EntryType::directory && watch_) {
    checked = !watch_->watch_child(name);
  } else if (watch_) {
    watch_->forget_child(name);
  }
  const std::string md = idrel_md_of(name);
  const platform::EntryType md_type = folder_->own_type(md);
  if (md_type == platform::EntryType::symlink) checked = true;
  if (md_type == platform::EntryType::regular && watch_ && !checked) {
    // The folder's watch hears only what is done through the folder: the file's own watch hears a
    // hard link made to it from elsewhere, and a file that already has one is looked at by stamp,
    // since a write through the other name passes the folder by.
    checked = !watch_->watch_inner(name) || folder_->link_count(md).value_or(2) > 1;
  }

  Entry fresh;
  fresh.stamp = folder_->stamp(md);
  if (fresh.stamp) fresh.idrel = idrel_facts(name, platform::read_file_bytes(projects_ / md));

  auto [it, added] = entries_.try_emplace(name);
  if (!added && it->second.idrel) unindex(name, *it->second.idrel);
  it->second = std::move(fresh);
  if (it->second.idrel) index(name, *it->second.idrel);
  if (checked) stamp_checked_.insert(name);
  else stamp_checked_.erase(name);
}

void IdrelDirectory::drop(const std::string& name) {
  if (watch_) watch_->forget_child(name);
  stamp_checked_.erase(name);
  auto it = entries_.find(name);
  if (it == entries_.end()) return;
  if (it->second.idrel) unindex(name, *it->second.idrel);
  entries_.erase(it);
}

void IdrelDirectory::index(const std::string& name, const IdrelFacts& facts) {
  by_folded_name_[ascii_folded(name)].insert(name);
  by_folded_name_[ascii_folded(facts.title)].insert(name);
  by_status_[listed_status(facts)].insert(name);
}

void IdrelDirectory::unindex(const std::string& name, const IdrelFacts& facts) {
  for (const std::string& key : {ascii_folded(name), ascii_folded(facts.title)}) {
    auto it = by_folded_name_.find(key);
    if (it == by_folded_name_.end()) continue;
    it->second.erase(name);
    if (it->second.empty()) by_folded_name_.erase(it);
  }
  if (auto it = by_status_.find(listed_status(facts)); it != by_status_.end()) {
    it->second.erase(name);
    if (it->second.empty()) by_status_.erase(it);
  }
}

std::vector<std::string> IdrelDirectory::ids() const {
  std::vector<std::string> out;
  for_each([&](const std::string& id, const IdrelFacts&) { out.push_back(id); });
  return out;
}

const IdrelFacts* IdrelDirectory::find(std::string_view id) const {
  auto it = entries_.find(id);
  return it != entries_.end() && it->second.idrel ? &*it->second.idrel : nullptr;
}

std::optional<std::string> IdrelDirectory::first_named(std::string_view name) const {
  auto it = by_folded_name_.find(ascii_folded(name));
  if (it == by_folded_name_.end() || it->second.empty()) return std::nullopt;
  return *it->second.begin();
}

}  // namespace ulvane
