// Splitting a Library-relative path ("projects/<folder>/<inner path>") into its Idrel folder and the
// path inside the Idrel. Either part may be empty; any other form (no "projects/" prefix, no "/"
// after the folder, backslash separators) gives none.
#pragma once

#include <optional>
#include <string_view>

namespace ulvane {

struct IdrelPathParts {
  std::string_view folder;
  std::string_view inner;
};

std::optional<IdrelPathParts> split_idrel_path(std::string_view library_path);

}  // namespace ulvane
