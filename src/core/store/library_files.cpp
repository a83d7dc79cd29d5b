#include "core/store/library_files.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include "core/base/json_text.hpp"
#include "core/base/text.hpp"
#include "platform/lock_probe.hpp"

namespace ulvane {

namespace {


bool ends_with_md_ci(std::string_view s) {
  if (s.size() < 3) return false;
  std::string_view t = s.substr(s.size() - 3);
  return t[0] == '.' && (t[1] | 0x20) == 'm' && (t[2] | 0x20) == 'd';
}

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

// `prefix` is the folder's path relative to the walk's root, with "/", empty for the root itself.
void walk_into(const fs::path& folder, const std::string& prefix, std::vector<std::string>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& entry = *it;
    std::string name = sanitize_utf8(entry.path().filename().native());
    if (name.starts_with(".")) continue;
    const fs::file_type type = listed_own_type(entry);
    if (type == fs::file_type::symlink) continue;
    if (type == fs::file_type::directory) {
      if (name != kArchiveDir) walk_into(entry.path(), prefix + name + "/", out);
      continue;
    }
    if (!ends_with_md_ci(name)) continue;
    std::string text = prefix + name;
    std::replace(text.begin(), text.end(), '\\', '/');
    out.push_back(std::move(text));
  }
}

}  // namespace

fs::file_type listed_own_type(const fs::directory_entry& entry) {
  // is_symlink answers from the listing's type when it has one; for anything but a link, so does
  // is_directory. Only an entry of unknown type costs a look at the disk.
  std::error_code ec;
  if (entry.is_symlink(ec)) return fs::file_type::symlink;
  if (ec) return fs::file_type::unknown;
  if (entry.is_directory(ec)) return fs::file_type::directory;
  if (ec) return fs::file_type::unknown;
  if (entry.is_regular_file(ec)) return fs::file_type::regular;
  // Rare kinds (a FIFO, a socket) are worth one look to name them.
  const fs::file_type rare = entry.symlink_status(ec).type();
  return ec ? fs::file_type::unknown : rare;
}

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
  walk_into(folder, prefix, out);
}

Status check_inside_idrel(const fs::path& container, const fs::path& target) {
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
