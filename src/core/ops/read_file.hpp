// idrel_read: one Markdown file of an Idrel, one "## " section of it, or a range of its lines, with
// the hashes the guarded edits expect back as base_hash. Reads only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"
#include "core/base/markdown.hpp"

namespace ulvane {

struct Engine;
struct ReadIn;

// not_found "No file '<path>' in Idrel '<id>'. Files: <every .md file of the Idrel, byte order>."
CoreError no_file_error(const std::filesystem::path& library, const std::string& idrel_id,
                        std::string_view path);
// not_found "No section '## <wanted>' in <path>. Sections: <titles in file order>."
CoreError no_section_error(const SectionDoc& doc, std::string_view wanted, std::string_view path);

Result<Json> handle_idrel_read(Engine& engine, const ReadIn& in);

}  // namespace ulvane
