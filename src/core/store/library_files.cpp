#include "core/store/library_files.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include "core/base/json_text.hpp"
#include "core/base/text.hpp"
#include "core/formats/idrel_path.hpp"
#include "platform/folder.hpp"
#include "platform/lock_probe.hpp"

namespace ulvane {

namespace {

// An entry exists when its own metadata can be read (a dangling link exists).
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

// Where `p` really is: the canonical form of its nearest existing ancestor followed by the rest.
// A link whose target does not exist yet is followed by hand, so it is judged by where it points.
std::optional<fs::path> real_location(const fs::path& p, int depth, std::error_code& ec) {
  if (depth > 40) {
    ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return std::nullopt;
  }
  fs::path probe = p.is_absolute() ? p : fs::absolute(p, ec);
  if (ec) return std::nullopt;
  probe = probe.lexically_normal();
  fs::path rest;
  while (!entry_exists(probe)) {
    if (!probe.has_relative_path()) break;  // the root itself
    rest = rest.empty() ? probe.filename() : probe.filename() / rest;
    probe = probe.parent_path();
  }
  fs::path base = fs::canonical(probe, ec);
  if (ec) {
    std::error_code lec;
    if (!fs::is_symlink(fs::symlink_status(probe, lec))) return std::nullopt;
    fs::path target = fs::read_symlink(probe, lec);
    if (lec) return std::nullopt;
    if (target.is_relative()) target = probe.parent_path() / target;
    ec.clear();
    auto resolved = real_location(target, depth + 1, ec);
    if (!resolved) return std::nullopt;
    base = *resolved;
  }
  return rest.empty() ? base : (base / rest).lexically_normal();
}

bool lies_inside(const fs::path& container, const fs::path& p) {
  auto c = container.begin();
  auto q = p.begin();
  for (; c != container.end(); ++c, ++q) {
    if (c->empty() && std::next(c) == container.end()) break;  // a trailing separator
    if (q == p.end() || *c != *q) return false;
  }
  return true;
}

constexpr int kSweepDepth = 8;

// What one walk does in one folder: sweeps it when `remove` is set (names passing it are deleted),
// and lists its Markdown files for an Idrel when `files` is set, `prefix` being the folder's path
// relative to the Idrel folder with "/" (empty for the Idrel folder itself).
struct Visit {
  const NameTest* remove = nullptr;
  int depth = 0;
  std::vector<ListedFile>* files = nullptr;
  bool stamp = false;  // whether listed files are stamped on the way
  std::string prefix;
  bool exact = true;  // whether `prefix` spells the real folder names (valid UTF-8, no "\\")
};

bool spells_itself(const std::string& listed_name, const std::string& name) {
  return name == listed_name && name.find('\\') == std::string::npos;
}

void visit_folder(const platform::Folder& folder, const std::vector<platform::FolderEntry>& entries, const Visit& v) {
  using platform::EntryType;
  for (const platform::FolderEntry& entry : entries) {
    // Only an entry the listing could not type costs a look at the disk.
    const EntryType type = entry.type == EntryType::unknown ? folder.own_type(entry.name) : entry.type;
    const std::string name = v.files != nullptr ? sanitize_utf8(entry.name) : std::string();
    if (type == EntryType::directory) {
      const bool sweep = v.remove != nullptr && v.depth + 1 <= kSweepDepth;
      const bool list = v.files != nullptr && !name.starts_with(".") && name != kArchiveDir;
      if (!sweep && !list) continue;
      auto child = folder.open_child(entry.name, /*follow_links=*/false);
      if (!child) continue;
      visit_folder(*child, child->entries(),
                   Visit{sweep ? v.remove : nullptr, v.depth + 1, list ? v.files : nullptr, v.stamp, v.prefix + name + "/",
                         v.exact && spells_itself(entry.name, name)});
      continue;
    }
    // A link to a folder is never removed, nor walked: it may lead out of the Library.
    if (v.remove != nullptr && (*v.remove)(entry.name) &&
        !(type == EntryType::symlink && folder.leads_to_folder(entry.name))) {
      (void)folder.remove(entry.name);
      continue;
    }
    if (v.files == nullptr || type == EntryType::symlink || name.starts_with(".") || !is_markdown_path(name)) continue;
    ListedFile file{v.prefix + name, false, std::nullopt};
    std::replace(file.rel.begin(), file.rel.end(), '\\', '/');
    if (v.stamp && v.exact && spells_itself(entry.name, name)) {
      file.stamped = true;
      file.stamp = folder.stamp(entry.name);
    }
    v.files->push_back(std::move(file));
  }
}

bool by_rel(const ListedFile& a, const ListedFile& b) { return a.rel < b.rel; }

// An Idrel folder holds a regular idrel.md, links followed; `entries` is its listing when it has one.
bool holds_idrel_md(const platform::Folder& projects, std::string_view name, const platform::Folder* folder,
                    const std::vector<platform::FolderEntry>* entries) {
  if (folder != nullptr) {
    for (const platform::FolderEntry& e : *entries) {
      if (e.name != kIdrelMd) continue;
      if (e.type == platform::EntryType::regular) return true;
      if (e.type == platform::EntryType::directory || e.type == platform::EntryType::other) return false;
      return folder->stamp(kIdrelMd).has_value();
    }
    // Not listed (a listing can fail part-way): asked by name as well.
  }
  return projects.stamp(std::string(name) + "/" + std::string(kIdrelMd)).has_value();
}

}  // namespace

Status ensure_state_dir(const fs::path& library) {
  std::error_code ec;
  fs::create_directories(library, ec);
  if (ec) return fail(disk_error(ec.message()));
  const fs::path state = state_dir(library);
  // The state folder holds the journal with every text ever written and the remote tokens: only
  // its owner may look inside.
  if (fs::create_directory(state, ec)) {
    fs::permissions(state, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  if (ec) return fail(disk_error(ec.message()));
  return {};
}

Status ensure_library_dirs(const fs::path& library) {
  std::error_code ec;
  for (const fs::path& dir : {projects_dir(library), bots_dir(library)}) {
    fs::create_directories(dir, ec);
    if (ec) return fail(disk_error(ec.message()));
  }
  if (Status made = ensure_state_dir(library); !made) return made;
  fs::create_directories(ingests_dir(library), ec);
  if (ec) return fail(disk_error(ec.message()));
  return {};
}

std::vector<std::string> idrel_ids(const fs::path& library) {
  std::vector<std::string> ids;
  std::error_code ec;
  fs::directory_iterator it(projects_dir(library), ec);
  if (ec) return ids;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    std::error_code sec;
    if (fs::is_regular_file(fs::status(it->path() / kIdrelMd, sec))) ids.push_back(std::move(name));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

void walk_files(const fs::path& root, const fs::path& folder, std::vector<std::string>& out) {
  const fs::path rel = folder.lexically_normal().lexically_relative(root.lexically_normal());
  if (rel.empty() || *rel.begin() == "..") return;  // nothing under the root
  std::string prefix = rel == "." ? std::string() : sanitize_utf8(rel.generic_string()) + "/";
  auto opened = platform::Folder::open(folder);
  if (!opened) return;
  std::vector<ListedFile> files;
  visit_folder(*opened, opened->entries(), Visit{nullptr, 0, &files, false, std::move(prefix)});
  for (ListedFile& f : files) out.push_back(std::move(f.rel));
}

IdrelListing list_idrel_files(const fs::path& library, const NameTest* remove) {
  IdrelListing out;
  auto projects = platform::Folder::open(projects_dir(library));
  if (!projects) return out;
  for (const platform::FolderEntry& entry : projects->entries()) {
    using platform::EntryType;
    const EntryType type = entry.type == EntryType::unknown ? projects->own_type(entry.name) : entry.type;
    const bool valid_id = is_valid_utf8(entry.name);
    if (type == EntryType::directory) {
      // Every real folder is swept; only an Idrel's is listed.
      auto child = projects->open_child(entry.name, /*follow_links=*/false);
      if (!child) {
        if (valid_id && holds_idrel_md(*projects, entry.name, nullptr, nullptr)) out.push_back({entry.name, {}});
        continue;
      }
      const std::vector<platform::FolderEntry> entries = child->entries();
      const bool idrel = valid_id && holds_idrel_md(*projects, entry.name, &*child, &entries);
      if (idrel) out.push_back({entry.name, {}});
      visit_folder(*child, entries, Visit{remove, 1, idrel ? &out.back().files : nullptr, true, ""});
      continue;
    }
    if (remove != nullptr && (*remove)(entry.name) &&
        !(type == EntryType::symlink && projects->leads_to_folder(entry.name))) {
      (void)projects->remove(entry.name);
      continue;
    }
    // A linked Idrel folder is listed as the index always read it, but never swept.
    if (type == EntryType::symlink && valid_id && holds_idrel_md(*projects, entry.name, nullptr, nullptr)) {
      out.push_back({entry.name, {}});
      if (auto linked = projects->open_child(entry.name, /*follow_links=*/true)) {
        visit_folder(*linked, linked->entries(), Visit{nullptr, 1, &out.back().files, true, ""});
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const ListedIdrel& a, const ListedIdrel& b) { return a.id < b.id; });
  for (ListedIdrel& idrel : out) std::sort(idrel.files.begin(), idrel.files.end(), by_rel);
  return out;
}

void remove_matching_files(const fs::path& folder, const NameTest& test, int depth) {
  if (depth > kSweepDepth) return;
  auto opened = platform::Folder::open(folder);
  if (!opened) return;
  visit_folder(*opened, opened->entries(), Visit{&test, depth, nullptr, false, ""});
}

namespace {

// True when `target` is spelled below `container` and no entry on the way down from it is a link:
// then its real place lies inside the container's, wherever that is, with one lstat per name.
bool plainly_inside(const fs::path& container, const fs::path& target) {
  const fs::path rel = target.lexically_normal().lexically_relative(container.lexically_normal());
  if (rel.empty() || *rel.begin() == ".." || *rel.begin() == ".") return false;
  fs::path at = container;
  bool first = true;
  for (const fs::path& name : rel) {
    if (name.empty()) continue;  // a trailing separator
    at /= name;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(at, ec);
    // Nothing deeper can be there either; a container that may itself be gone gets the full check.
    if (st.type() == fs::file_type::not_found) return !first;
    if (ec || st.type() == fs::file_type::symlink) return false;
    first = false;
  }
  return true;
}

}  // namespace

Status check_inside_idrel(const fs::path& container, const fs::path& target) {
  if (plainly_inside(container, target)) return {};
  std::error_code ec;
  const fs::path canon_container = fs::canonical(container, ec);
  if (ec) return fail(disk_error(ec.message()));
  const auto where = real_location(target, 0, ec);
  if (!where) return fail(disk_error(ec.message()));
  if (!lies_inside(canon_container, *where)) return fail(CoreError::refused(kPathOutsideIdrel));
  return {};
}

std::string new_idrel_id(const fs::path& library, std::string_view title) {
  const std::string slug = slugify(title);
  if (!entry_exists(idrel_dir(library, slug))) return slug;
  for (uint64_t n = 2;; ++n) {
    const std::string suffix = std::string("-").append(std::to_string(n));
    std::string base = slug;
    // Ids promise at most 60 bytes, suffix included.
    if (base.size() + suffix.size() > kSlugMaxBytes) {
      base.resize(kSlugMaxBytes - suffix.size());
      while (!base.empty() && base.back() == '-') base.pop_back();
    }
    std::string candidate = base + suffix;
    if (!entry_exists(idrel_dir(library, candidate))) return candidate;
  }
}

bool probe_lock(const fs::path& library) { return platform::probe_file_lock(lock_file(library)); }

}  // namespace ulvane
