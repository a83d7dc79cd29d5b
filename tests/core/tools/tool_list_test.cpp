/*
 * Guards the tool list that clients are sent and the input schemas inside it. build_tool_list is
 * compared with a stored text and with the TOOLS table, is_write_tool with a fixed set of names,
 * and the documents from tool_input_schema with a small set of allowed schema keywords. A new tool
 * needs the fixture, the counts of 23 and, if it writes, the write set changed together.
 */
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tools/input_schemas.hpp"
#include "core/tools/tool_list.hpp"
#include "core/tools/tool_table.hpp"

namespace ulvane {
namespace {

// Opened as binary so line ends reach the comparison unchanged. A file that can't be opened yields
// an empty string, not an error, so the caller must check for that.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(ULVANE_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Any change to a description, a schema, an annotation or the member order shows up as a diff of this file.
TEST(ToolList, MatchesGoldenFileByteForByte) {
  const std::string golden = read_fixture("tools-list.json");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(json_pretty(build_tool_list()), golden);
}

TEST(ToolList, EntriesFollowTableOrderWithUniqueNames) {
  const OrderedJson list = build_tool_list();
  ASSERT_EQ(list.size(), 23u);
  std::set<std::string> names;
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i]["name"], std::string(TOOLS[i].name));
    names.insert(list[i]["name"].get<std::string>());
  }
  EXPECT_EQ(names.size(), 23u);
  EXPECT_EQ(list.front()["name"], "idrel_list");
  EXPECT_EQ(list.back()["name"], "idrel_compress");
}

TEST(ToolList, ReadOnlyHintIsFalseExactlyForTheWriteSet) {
  const std::set<std::string> writes{"idrel_note",    "idrel_update",  "idrel_write",  "idrel_log",
                                     "idrel_decide",  "task_add",      "task_claim",   "task_update",
                                     "task_complete", "idrel_handoff", "idrel_create", "idrel_ingest_chat",
                                     "idrel_compress"};
  for (const OrderedJson& entry : build_tool_list()) {
    const std::string name = entry["name"];
    const bool write = writes.contains(name);
    // Converting to Json drops the member order, so just the values count here. destructiveHint
    // stays false for the writing tools too.
    EXPECT_EQ(Json(entry["annotations"]),
              (Json{{"readOnlyHint", !write}, {"destructiveHint", false}, {"openWorldHint", false}}))
        << name;
    EXPECT_EQ(is_write_tool(name), write) << name;
  }
}

TEST(ToolList, WriteSetMatchesWholeNamesOnly) {
  EXPECT_TRUE(is_write_tool("idrel_log"));
  // idrel_ping is a real tool that doesn't write; the others, apart from the empty name, miss a
  // write name by case, a blank, or one letter too few or too many.
  for (const char* name : {"IDREL_LOG", "idrel_log ", "idrel_lo", "", "idrel_ping", "idrel_logs", "Idrel_log"}) {
    EXPECT_FALSE(is_write_tool(name)) << '"' << name << '"';
  }
}

TEST(ToolInputSchema, PingIsTheBareObjectSchema) {
  EXPECT_EQ(json_compact(*tool_input_schema("idrel_ping")), R"({"properties":{},"type":"object"})");
  EXPECT_EQ(json_compact(empty_object_schema()), R"({"properties":{},"type":"object"})");
}

TEST(ToolInputSchema, UnknownNamesGiveNothing) {
  for (const char* name : {"Idrel_ping", " idrel_ping", "idrel_pin", "", "ping"}) {
    EXPECT_FALSE(tool_input_schema(name).has_value()) << '"' << name << '"';
  }
}

// Collects every key used as a schema keyword, skipping the member names inside "properties".
void collect_keywords(const Json& schema, std::set<std::string>& out) {
  // An explicit stack of pointers into `schema` replaces recursion, so the schema must stay
  // unchanged during the walk.
  std::vector<const Json*> todo{&schema};
  while (!todo.empty()) {
    const Json* s = todo.back();
    todo.pop_back();
    if (s->is_array()) {
      for (const Json& e : *s) todo.push_back(&e);
      continue;
    }
    if (!s->is_object()) continue;
    for (auto it = s->begin(); it != s->end(); ++it) {
      out.insert(it.key());
      if (it.key() == "properties") {
        for (const Json& member : it.value()) todo.push_back(&member);
      } else if (it.key() != "default" && it.key() != "description") {
        // Values of default and description are plain data, so an object used as a default must
        // not have its keys counted as keywords.
        todo.push_back(&it.value());
      }
    }
  }
}

TEST(ToolInputSchema, EveryDocumentIsSelfContainedDraft07) {
  const std::set<std::string> allowed{"type",  "properties", "required", "items",   "additionalProperties",
                                      "anyOf", "format",     "minimum",  "default", "description"};
  for (const ToolDef& tool : TOOLS) {
    const auto doc = tool_input_schema(tool.name);
    ASSERT_TRUE(doc.has_value()) << tool.name;
    EXPECT_EQ((*doc)["type"], "object") << tool.name;
    EXPECT_TRUE((*doc)["properties"].is_object()) << tool.name;
    // additionalProperties is refused at the root yet is in the allowed set, so it may appear in
    // nested schemas.
    for (const char* root_key : {"$schema", "title", "definitions", "$ref", "additionalProperties"}) {
      EXPECT_FALSE(doc->contains(root_key)) << tool.name << " " << root_key;
    }
    std::set<std::string> keywords;
    collect_keywords(*doc, keywords);
    for (const std::string& k : keywords) EXPECT_TRUE(allowed.contains(k)) << tool.name << " uses " << k;
  }
  const std::string all = json_compact(build_tool_list());
  // Searching the text of the whole list also covers descriptions, so a name such as ReadIn can't
  // slip through there either.
  for (const char* text : {"$ref", "definitions", "$schema", "ChatSummary", "DecisionItem", "ReadIn"}) {
    EXPECT_EQ(all.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace ulvane
