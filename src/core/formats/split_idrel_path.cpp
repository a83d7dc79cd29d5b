#include "core/formats/split_idrel_path.hpp"

namespace ulvane {

std::optional<IdrelPathParts> split_idrel_path(std::string_view path) {
  constexpr std::string_view kPrefix = "projects/";
  if (!path.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = path.substr(kPrefix.size());
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return IdrelPathParts{rest.substr(0, slash), rest.substr(slash + 1)};
}

}  // namespace ulvane
