// One file of a guarded write, as the journal records it and the writer applies it.
#pragma once

#include <optional>
#include <string>

namespace ulvane {

struct FileChange {
  std::string path;                   // Library-relative, "/"-separated: projects/<idrel id>/tasks.md
  std::optional<std::string> before;  // absent when the file did not exist
  std::optional<std::string> after;   // absent when the write deletes the file

  bool operator==(const FileChange&) const = default;
};

}  // namespace ulvane
