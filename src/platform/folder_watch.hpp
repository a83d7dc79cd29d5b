// Which entries of one folder changed since it was last asked, as the system reports them: entries
// made, removed, renamed or with new attributes, and, inside the sub-folders it is asked to watch,
// changes to the file of one given name. The system records a change before the call that made it
// returns, so a change by any program is there at the next take_changes. A watch vouches only for what
// it reports as watched; whatever it cannot watch the caller looks at itself. A folder on a network
// file system gets no watch: other machines change it unheard.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/owned_fd.hpp"

namespace ulvane::platform {

class FolderWatch {
 public:
  // A watch on `folder`'s own entries and, in each sub-folder later given to watch_child, on the
  // entry `inner_name`; none when the system offers no watch on it.
  static std::optional<FolderWatch> open(const std::filesystem::path& folder, std::string inner_name);

  // Starts watching the sub-folder `name` (a real folder, never a link); false when it cannot be
  // watched, e.g. when the system's limit on watches is reached.
  bool watch_child(std::string_view name);
  // Starts watching the file `inner_name` of the sub-folder `name` itself, wherever it is changed
  // from: a watch on a folder hears only what is done through the folder, so a hard link made to the
  // file from elsewhere, and a write through such a link, pass it by. The file's own watch hears a
  // link made or removed (its link count is an attribute). False when it cannot be watched.
  bool watch_inner(std::string_view name);
  // Stops watching the sub-folder `name` and its file, if they were watched.
  void forget_child(std::string_view name);

  struct Changes {
    // The watch lost track (its folder went, or the system dropped reports): look at everything.
    bool everything = false;
    std::vector<std::string> names;  // entries of the folder that changed, maybe repeated
  };
  // The changes reported since the last call; never waits.
  Changes take_changes();

 private:
  FolderWatch(OwnedFd fd, int folder_wd, std::filesystem::path folder, std::string inner_name)
      : fd_(std::move(fd)), folder_wd_(folder_wd), folder_(std::move(folder)), inner_(std::move(inner_name)) {}
  OwnedFd fd_;
  int folder_wd_;
  std::filesystem::path folder_;
  std::string inner_;
  std::map<int, std::string> child_of_wd_;
  std::map<std::string, int, std::less<>> wd_of_child_;
  std::map<int, std::string> inner_of_wd_;  // the sub-folder whose file a watch is on
  std::map<std::string, int, std::less<>> wd_of_inner_;
  void forget_inner(std::string_view name);
};

}  // namespace ulvane::platform
