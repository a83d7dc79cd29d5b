/*
 * Pins how a resource URI is split and what the resource answers look like on the wire. The parser
 * runs through a table of accepted and refused strings. The answers are compared as compact JSON
 * text, so a changed member order fails as well.
 */
#include "mcp_session/resources.hpp"

#include <gtest/gtest.h>

namespace ulvane {
namespace {

TEST(Resources, ParseUriTable) {
  struct Case {
    std::string uri;
    std::optional<ResourceFile> file;
  };
  // The first slash after the scheme ends the name, and later slashes stay in the file, as in
  // "workflows/deploy.md". Both parts must be non-empty.
  const Case cases[] = {
      {"ulvane://velmar-3d/idrel.md", ResourceFile{"velmar-3d", "idrel.md"}},
      {"ulvane://velmar-3d/workflows/deploy.md", ResourceFile{"velmar-3d", "workflows/deploy.md"}},
      {"ulvane://a/log/2026-01.md", ResourceFile{"a", "log/2026-01.md"}},
      {"ulvane://a/%2e%2e/x", ResourceFile{"a", "%2e%2e/x"}},  // not decoded: the tool judges the path
      {"ulvane:///idrel.md", std::nullopt},
      {"ulvane://a/", std::nullopt},
      {"ulvane://a", std::nullopt},
      {"file://a/idrel.md", std::nullopt},
      {"ULVANE://a/idrel.md", std::nullopt},
      {" ulvane://a/idrel.md", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_resource_uri(c.uri), c.file) << c.uri;
}

TEST(Resources, TemplateIsExact) {
  EXPECT_EQ(json_compact(resource_templates_result()),
            R"({"resourceTemplates":[{"uriTemplate":"ulvane://{idrel}/{file}","name":"idrel-file",)"
            R"("description":"A file in an Idrel, e.g. ulvane://velmar-3d/idrel.md","mimeType":"text/markdown"}]})");
  EXPECT_EQ(json_compact(resources_list_result({})), R"({"resources":[]})");
}

}  // namespace
}  // namespace ulvane
