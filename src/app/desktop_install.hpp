// The first install and the removal of the desktop program, each one command. `--install`, run from an
// unpacked package (or from an installed version), copies the three programs into R/versions/<v>/,
// points R/bin at that version in one rename, and writes the desktop's menu entry (running
// R/bin/ulvane_app by its full path), the icons and the metadata into the user's XDG data folder.
// `--uninstall` takes all of that away again with what the program kept for itself (its window state
// and log, the web view's folders, the login entry); the Library and the AI tools' settings stay.
#pragma once

#include <expected>
#include <filesystem>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/environment.hpp"

namespace ulvane::app {

// Every place the program writes outside the Library, from the environment.
struct InstallPlaces {
  std::filesystem::path root;          // R: versions/ and bin
  std::filesystem::path entry;         // the menu's desktop entry
  std::filesystem::path metainfo;      // the software centres' metadata
  std::vector<std::filesystem::path> icons;  // one per size, in the hicolor theme
  std::filesystem::path state;         // the window state and the log
  std::vector<std::filesystem::path> kept;   // the web view's data and cache, the login entry
  // The XDG base folders all of these lie in: a folder the removal empties is removed up to them.
  std::vector<std::filesystem::path> bases;
};

// None when neither the XDG variables nor HOME give a place.
std::optional<InstallPlaces> install_places(const platform::EnvLookup& env = platform::environment_variable);

// The desktop entry for a program installed at `program`.
std::string desktop_entry_text(const std::filesystem::path& program);
std::string metainfo_text();

// One square picture of the emblem for the icon theme.
struct InstallIcon {
  int size = 0;
  std::span<const std::uint8_t> png;
};

// Installs the programs beside `program` (the running ulvane_app) with `icons` at the sizes the places
// name; the lines to print, or the error.
std::expected<std::vector<std::string>, std::string> install_desktop_app(const std::filesystem::path& program,
                                                                         const InstallPlaces& places,
                                                                         std::span<const InstallIcon> icons);
// Removes what install_desktop_app and the program wrote; the lines to print, or the error.
std::expected<std::vector<std::string>, std::string> uninstall_desktop_app(const InstallPlaces& places);

}  // namespace ulvane::app
