// The Idrels' Markdown files as MCP resources: "ulvane://<idrel id>/<path>" (text/markdown), the one
// URI template.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json_text.hpp"

namespace ulvane {

// One listed file: (Idrel id, path relative to the Idrel folder with "/" between parts).
using ResourceFile = std::pair<std::string, std::string>;

inline constexpr std::string_view kResourceScheme = "ulvane://";
inline constexpr std::string_view kResourceUriHelp = "Resource URIs look like ulvane://<idrel>/<file>.";

OrderedJson resource_item(std::string_view idrel, std::string_view path);
// The resources/list result for a listing, in its order.
OrderedJson resources_list_result(const std::vector<ResourceFile>& files);
// The resources/templates/list result: the one template.
OrderedJson resource_templates_result();
// The resources/read result: the URI as sent, text/markdown and the text.
OrderedJson resource_read_result(std::string_view uri, std::string_view text);

// (Idrel id, path) of a resource URI, or nothing. The id ends at the first "/" after the scheme;
// nothing is trimmed or decoded.
std::optional<ResourceFile> parse_resource_uri(std::string_view uri);

}  // namespace ulvane
