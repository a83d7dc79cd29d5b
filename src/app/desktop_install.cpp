/*
 * Installs the programs as a version folder that a link named bin selects, and takes it all away
 * again. install_places works out the paths from the environment and both directions take its
 * result, so they agree on where things lie. Installing goes from the programs to the link to the
 * menu entry, so each step refers to what an earlier one put in place; the first failure ends it
 * and leaves the finished steps standing. Removal walks a list of places and passes over what
 * isn't there.
 */
#include "app/desktop_install.hpp"

#include <algorithm>
#include <system_error>

#include "app/app_identity.hpp"
#include "appkit/app_paths.hpp"
#include "appkit/ui_state.hpp"
#include "core/base/version.hpp"
#include "platform/atomic_file.hpp"
#include "platform/autostart.hpp"
#include "platform/install_files.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;

namespace ulvane::app {

namespace {

// File names looked for beside the running program and copied under the same names. The menu entry
// starts ulvane_app through bin, so that name is also used in install_desktop_app.
constexpr const char* kPrograms[] = {"ulvane_app", "ulvane-mcp", "ulvane"};
// Being copied in: a folder by this name is never a version the updater or a second install takes.
constexpr std::string_view kPartialMark = ".partial-";

std::string app_id() { return std::string(kAppId); }

// Escapes for text between tags; quotes stay as they are, so the result doesn't suit an attribute
// value.
std::string xml(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

std::string os_error(const std::string& what, const fs::path& where, const std::error_code& ec) {
  return "couldn't " + what + " " + where.string() + ": " + ec.message();
}

// Makes missing parent folders first, since a user's data folder may not hold the menu, metadata
// or icon folders yet.
std::expected<void, std::string> write_file(const fs::path& file, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(os_error("make", file.parent_path(), ec));
  if (auto done = platform::replace_file(file, bytes); !done) return std::unexpected("couldn't write " + file.string());
  return {};
}

// Also false when a path can't be looked up, as on a first install where the version folder
// doesn't exist; the caller then copies.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

// The programs beside `program` copied into a folder of their own under versions/, which then takes
// the version's name in one rename (an earlier copy of the same version is replaced).
std::expected<void, std::string> copy_version(const fs::path& from, const fs::path& versions, const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(versions, ec);
  if (ec) return std::unexpected(os_error("make", versions, ec));
  // Made inside versions/ so that the rename below stays on one file system; a rename across two
  // would fail.
  auto partial = platform::make_private_dir(versions, dest.filename().string() + std::string(kPartialMark));
  if (!partial) return std::unexpected(os_error("make a folder in", versions, partial.error()));
  auto drop = [&] { fs::remove_all(*partial, ec); };
  for (const char* p : kPrograms) {
    fs::copy_file(from / p, *partial / p, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::permissions(*partial / p, fs::perms(0755), ec);
    if (ec) {
      drop();
      return std::unexpected(os_error("copy", from / p, ec));
    }
  }
  // Readable by the desktop's menu like any installed program.
  fs::permissions(*partial, fs::perms(0755), ec);
  // A rename can't replace a folder that has files in it, so an earlier copy has to go first.
  fs::remove_all(dest, ec);
  fs::rename(*partial, dest, ec);
  if (ec) {
    drop();
    return std::unexpected(os_error("move the programs into", dest, ec));
  }
  // The caller points bin at this folder next. The rename has to be on disk by then, or a power
  // cut could leave the link naming a folder that isn't there.
  if (auto e = platform::sync_dir(versions)) return std::unexpected(os_error("flush", versions, e));
  return {};
}

}  // namespace

std::optional<InstallPlaces> install_places(const platform::EnvLookup& env) {
  auto root = install_folder(env);
  auto web = web_view_folders(kAppId, env);
  if (!root || !web) return std::nullopt;
  // R is <data>/ulvane: the menu's files go into the same XDG data folder.
  const fs::path data = root->parent_path();
  InstallPlaces p;
  p.root = *root;
  p.entry = data / "applications" / (app_id() + ".desktop");
  p.metainfo = data / "metainfo" / (app_id() + ".metainfo.xml");
  // The size folder is also the key by which install_desktop_app pairs a picture with its place:
  // 48 gives icons/hicolor/48x48/apps.
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const std::string dim = std::to_string(size) + "x" + std::to_string(size);
    p.icons.push_back(data / "icons" / "hicolor" / dim / "apps" / (app_id() + ".png"));
  }
  // The whole folder of the state file, which the removal deletes with everything in it.
  p.state = ui_state_path(std::nullopt, env).parent_path();
  p.kept = {web->data, web->cache};
  // The removal climbs from each deleted path and stops at one of these, so a base left out of the
  // list could itself be removed when empty.
  p.bases = {data, web->cache.parent_path(), p.state.parent_path()};
  if (auto login = platform::autostart_file(env)) {
    p.kept.push_back(*login);
    // Two levels up: for a login file C/autostart/x the base is C, so an emptied autostart folder
    // may go but C stays.
    p.bases.push_back(login->parent_path().parent_path());
  }
  return p;
}

std::string desktop_entry_text(const fs::path& program) {
  // TryExec names the file itself: a plain string, only its backslashes escaped.
  std::string file;
  for (char c : program.string()) file += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return "[Desktop Entry]\nType=Application\nName=" + std::string(kProductName) + "\nComment=" +
         std::string(kAppDescription) + "\nExec=" + platform::desktop_exec_value(program.string()) +
         "\nTryExec=" + file + "\nIcon=" + app_id() +
         "\nTerminal=false\nCategories=Utility;\nStartupWMClass=" + app_id() + "\n";
}

// The launchable id has to equal the file name of the menu entry, the application identifier plus
// .desktop, as install_places builds it.
std::string metainfo_text() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<component type=\"desktop-application\">\n  <id>" + xml(kAppId) +
         "</id>\n  <metadata_license>CC0-1.0</metadata_license>\n  <name>" + xml(kProductName) + "</name>\n  <summary>" +
         xml(kAppDescription) + "</summary>\n  <description>\n    <p>" + xml(kAppDescription) +
         "</p>\n  </description>\n  <pkgname>" + xml(kPackageName) + "</pkgname>\n  <launchable type=\"desktop-id\">" +
         xml(kAppId) + ".desktop</launchable>\n</component>\n";
}

std::expected<std::vector<std::string>, std::string> install_desktop_app(const fs::path& program,
                                                                         const InstallPlaces& places,
                                                                         std::span<const InstallIcon> icons) {
  const fs::path from = program.parent_path();
  // All are checked before anything is written, so an incomplete package leaves the disk as it
  // was.
  for (const char* p : kPrograms) {
    std::error_code ec;
    if (!fs::is_regular_file(from / p, ec))
      return std::unexpected((from / p).string() + " is missing: run --install from the unpacked package");
  }
  // A line break in the path would end the menu entry's line early.
  for (unsigned char c : places.root.string())
    if (c < 0x20 || c == 0x7f) return std::unexpected(places.root.string() + " holds a control character; the menu can't start a program there");
  const fs::path versions = places.root / "versions";
  const fs::path dest = versions / std::string(kUlvaneVersion);
  std::vector<std::string> lines;
  // Run from an installed version: that copy stays as it is.
  if (!same_file(from, dest)) {
    if (auto copied = copy_version(from, versions, dest); !copied) return std::unexpected(copied.error());
  }
  lines.push_back("programs in " + dest.string());
  const fs::path bin = places.root / "bin";
  // The target is relative to the link's own folder, so it still holds if the root is moved. The
  // menu entry names bin and not the version, so changing versions needs only this link switched.
  if (auto e = platform::switch_link(bin, fs::path("versions") / std::string(kUlvaneVersion)))
    return std::unexpected(os_error("point", bin, e));
  lines.push_back(bin.string() + " -> versions/" + std::string(kUlvaneVersion));
  if (auto w = write_file(places.entry, desktop_entry_text(bin / "ulvane_app")); !w) return std::unexpected(w.error());
  lines.push_back("menu entry " + places.entry.string());
  for (const auto& icon : icons) {
    const std::string dim = std::to_string(icon.size) + "x" + std::to_string(icon.size);
    for (const auto& place : places.icons) {
      if (place.parent_path().parent_path().filename() != dim) continue;
      if (auto w = write_file(place, std::string_view(reinterpret_cast<const char*>(icon.png.data()), icon.png.size())); !w)
        return std::unexpected(w.error());
    }
  }
  // Three parents up from the first icon is the hicolor folder. This needs at least one icon
  // place; install_places gives seven.
  lines.push_back("icons under " + places.icons.front().parent_path().parent_path().parent_path().string());
  if (auto w = write_file(places.metainfo, metainfo_text()); !w) return std::unexpected(w.error());
  lines.push_back("metadata " + places.metainfo.string());
  return lines;
}

// The first place that can't be removed ends the run with the rest untouched. A second run passes
// over what is already gone and carries on from there.
std::expected<std::vector<std::string>, std::string> uninstall_desktop_app(const InstallPlaces& places) {
  std::vector<fs::path> gone = {places.entry, places.metainfo};
  gone.insert(gone.end(), places.icons.begin(), places.icons.end());
  gone.insert(gone.end(), places.kept.begin(), places.kept.end());
  gone.push_back(places.state);
  // R last: the running program may be one of its versions, which Linux lets it outlive.
  gone.push_back(places.root);
  std::vector<std::string> lines;
  for (const auto& p : gone) {
    std::error_code ec;
    // symlink_status looks at a link itself, so a link whose target is gone still counts as
    // present and is removed.
    if (!fs::exists(fs::symlink_status(p, ec))) continue;
    fs::remove_all(p, ec);
    if (ec) return std::unexpected(os_error("remove", p, ec));
    lines.push_back("removed " + p.string());
    // The folders made for it go too once nothing else is in them; the XDG base folders stay.
    auto is_base = [&](const fs::path& dir) {
      return std::find(places.bases.begin(), places.bases.end(), dir) != places.bases.end();
    };
    // For an icon this tries apps, then 48x48, hicolor and icons, and stops at the first folder
    // that still holds something or at a base.
    for (fs::path dir = p.parent_path(); !dir.empty() && dir != dir.root_path() && !is_base(dir); dir = dir.parent_path()) {
      if (!fs::is_empty(dir, ec) || ec || !fs::remove(dir, ec)) break;
    }
  }
  return lines;
}

}  // namespace ulvane::app
