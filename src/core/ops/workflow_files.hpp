// The workflow files of an Idrel: the names of the ".md" files directly in its workflows/ folder, in
// byte order. A missing or unreadable folder has none. Names are read as UTF-8 (invalid bytes become
// U+FFFD); nothing is opened.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ulvane {

std::vector<std::string> workflow_file_names(const std::filesystem::path& library, std::string_view idrel_id);

}  // namespace ulvane
