/*
 * Builds the resource answers as ordered JSON and splits a resource URI back into its parts.
 * parse_resource_uri undoes what resource_item joins as long as the id is not empty and holds no
 * slash and the path is not empty.
 */
#include "mcp_session/resources.hpp"

namespace ulvane {

OrderedJson resource_item(std::string_view idrel, std::string_view path) {
  const std::string name = std::string(idrel) + "/" + std::string(path);
  OrderedJson r = OrderedJson::object();
  // The URI is the name with the scheme in front, so the two cannot drift apart.
  r["uri"] = std::string(kResourceScheme) + name;
  r["name"] = name;
  r["mimeType"] = "text/markdown";
  return r;
}

OrderedJson resources_list_result(const std::vector<ResourceFile>& files) {
  OrderedJson list = OrderedJson::array();
  for (const auto& [idrel, path] : files) list.push_back(resource_item(idrel, path));
  OrderedJson r = OrderedJson::object();
  r["resources"] = std::move(list);
  return r;
}

OrderedJson resource_templates_result() {
  OrderedJson t = OrderedJson::object();
  t["uriTemplate"] = "ulvane://{idrel}/{file}";
  t["name"] = "idrel-file";
  t["description"] = "A file in an Idrel, e.g. ulvane://velmar-3d/idrel.md";
  t["mimeType"] = "text/markdown";
  OrderedJson r = OrderedJson::object();
  r["resourceTemplates"] = OrderedJson::array({std::move(t)});
  return r;
}

OrderedJson resource_read_result(std::string_view uri, std::string_view text) {
  OrderedJson c = OrderedJson::object();
  c["uri"] = uri;
  c["mimeType"] = "text/markdown";
  c["text"] = text;
  OrderedJson r = OrderedJson::object();
  r["contents"] = OrderedJson::array({std::move(c)});
  return r;
}

std::optional<ResourceFile> parse_resource_uri(std::string_view uri) {
  if (!uri.starts_with(kResourceScheme)) return std::nullopt;
  const std::string_view rest = uri.substr(kResourceScheme.size());
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == rest.size()) return std::nullopt;
  return ResourceFile{std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
}

}  // namespace ulvane
