/*
 * Cuts the path at the first slash after the prefix into two views that borrow the caller's text,
 * so neither may outlive it.
 */
#include "core/formats/split_idrel_path.hpp"

#include "core/formats/library_layout.hpp"
namespace ulvane {

std::optional<IdrelPathParts> split_idrel_path(std::string_view path) {
  if (!path.starts_with(kProjectsDir) || path.size() == kProjectsDir.size() || path[kProjectsDir.size()] != '/') {
    return std::nullopt;
  }
  std::string_view rest = path.substr(kProjectsDir.size() + 1);
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // For "projects/site/a/b.md" this gives "site" and "a/b.md".
  return IdrelPathParts{rest.substr(0, slash), rest.substr(slash + 1)};
}

}  // namespace ulvane
