/*
 * Lists the folder with the error_code forms of directory_iterator, so failing to open or advance
 * ends the listing instead of throwing, and sorts at the end because directory iteration has no
 * fixed order.
 */
#include "core/ops/workflow_files.hpp"

#include "core/base/json_text.hpp"
#include "core/formats/library_layout.hpp"
#include "core/formats/sort_orders.hpp"

namespace ulvane {

std::vector<std::string> workflow_file_names(const std::filesystem::path& library, std::string_view idrel_id) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(idrel_workflows_dir(library, idrel_id), ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string file = sanitize_utf8(it->path().filename().string());
    if (file.ends_with(".md")) out.push_back(std::move(file));
  }
  sort_strings(out);
  return out;
}

}  // namespace ulvane
