/*
 * Checks how the JSON arguments of a tool call become typed records, and the exact text given when
 * they do not fit. The case table goes through parse_tool_arguments, which chooses the record by
 * tool, while the later tests call parse_tool_input for one record type and look at the members it
 * filled. A record can be given as an object with names or as an array with positions, and both
 * forms are covered. The last test reads single summary items and writes them back as JSON.
 */
#include <string>

#include <gtest/gtest.h>

#include "core/tools/input_reader.hpp"

namespace ulvane {
namespace {

// A text that does not parse is recorded as a failure and replaced by a null Json, so the calling
// test goes on without reading an empty result.
Json js(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Json();
}

// Gives the error text, or an empty string on success, which is what the error column of kCases
// holds for readings that succeed. The tool must be a name find_tool knows, since its result is
// dereferenced at once.
std::string read_error(std::string_view tool, std::string_view args) {
  auto r = parse_tool_arguments(*find_tool(tool), js(args));
  return r ? std::string() : r.error();
}

// Reads args as an R and expects success. On an error it records the arguments and the error text
// and returns a default R, because gtest's ASSERT macros cannot be used in a function that returns
// a value. The caller's own checks then run against that default, so R must be default
// constructible.
template <class R>
R read_ok(std::string_view args) {
  auto r = parse_tool_input<R>(js(args));
  EXPECT_TRUE(r.has_value()) << args << ": " << (r ? "" : r.error());
  return r ? *r : R{};
}

struct Case {
  const char* tool;
  // Kept as JSON text and not as a built value, so that 5, 5.0 and 1e3 reach the parser as they
  // are spelled and their different number kinds show up in the errors.
  const char* args;
  const char* error;  // empty: the reading succeeds
};

// What a bot reads after "Bad input for <tool>: ".
const Case kCases[] = {
    // Kinds are never converted.
    {"idrel_search", R"({"query": 5})", "invalid type: integer `5`, expected a string"},
    {"task_update", R"({"idrel": "a", "task_id": 14, "note": "n"})", "invalid type: integer `14`, expected a string"},
    {"idrel_search", R"({"query": "q", "limit": "5"})", R"(invalid type: string "5", expected usize)"},
    {"idrel_search", R"({"query": "q", "limit": 5.0})", "invalid type: floating point `5.0`, expected usize"},
    {"idrel_search", R"({"query": "q", "limit": 1e3})", "invalid type: floating point `1000.0`, expected usize"},
    {"idrel_brief", R"({"idrel": "a", "max_tokens": 2.7})", "invalid type: floating point `2.7`, expected usize"},
    {"idrel_brief", R"({"idrel": "a", "max_tokens": true})", "invalid type: boolean `true`, expected usize"},
    {"idrel_search", R"({"query": "q", "limit": -5})", "invalid value: integer `-5`, expected usize"},
    {"idrel_search", R"({"query": "q", "limit": 0})", ""},
    {"idrel_search", R"({"query": "q", "limit": 18446744073709551615})", ""},
    // Among two wrong values the one whose name sorts first is reported.
    {"idrel_search", R"({"query": 7, "limit": -1})", "invalid value: integer `-1`, expected usize"},
    {"task_claim", R"({"idrel": "a", "task_id": "T-1", "lease_minutes": -30})", ""},
    {"task_claim", R"({"idrel": "a", "task_id": "T-1", "lease_minutes": 9223372036854775807})", ""},
    {"task_claim", R"({"idrel": "a", "task_id": "T-1", "lease_minutes": 9223372036854775808})",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {"task_claim", R"({"idrel": "a", "task_id": "T-1", "lease_minutes": 60.5})",
     "invalid type: floating point `60.5`, expected i64"},
    {"idrel_read", R"({"idrel": null, "path": "p"})", "invalid type: null, expected a string"},
    {"idrel_read", R"({"idrel": "a", "path": "p", "lines": 40})", "invalid type: integer `40`, expected a string"},
    {"idrel_note", R"({"idrel": "a", "text": ["x"]})", "invalid type: sequence, expected a string"},
    {"idrel_note", R"({"idrel": "a", "text": {"x": 1}})", "invalid type: map, expected a string"},
    {"idrel_handoff", R"({"idrel": "a", "summary": "s", "next_steps": null})", "invalid type: null, expected a sequence"},
    {"idrel_handoff", R"({"idrel": "a", "summary": "s", "next_steps": ["a", 1]})",
     "invalid type: integer `1`, expected a string"},
    {"idrel_handoff", R"({"idrel": "a", "summary": "s", "next_steps": []})", ""},
    {"idrel_compress", R"({"idrel": "a", "summaries": "x"})", R"(invalid type: string "x", expected a map)"},
    {"idrel_compress", R"({"idrel": "a", "summaries": {"g1": "s", "g2": 2}})", "invalid type: integer `2`, expected a string"},
    {"idrel_log", R"({"idrel": "a", "text": "t", "refs": 5})", "data did not match any variant of untagged enum Refs"},
    {"idrel_log", R"({"idrel": "a", "text": "t", "refs": ["T-1", 2]})",
     "data did not match any variant of untagged enum Refs"},
    // The summary and its lists.
    {"idrel_ingest_chat", R"({"idrel": "a", "summary": "{\"state\": \"x\"}"})",
     R"(invalid type: string "{\"state\": \"x\"}", expected struct ChatSummary)"},
    {"idrel_ingest_chat", R"({"idrel": "a", "summary": null})", "invalid type: null, expected struct ChatSummary"},
    {"idrel_ingest_chat", R"({"idrel": "a", "summary": {"log": null}})", "invalid type: null, expected a sequence"},
    {"idrel_ingest_chat", R"({"idrel": "a", "summary": {"decisions": ["ok", 3]}})",
     "data did not match any variant of untagged enum DecisionItem"},
    {"idrel_ingest_chat", R"({"idrel": "a", "summary": {"decisions": [{"title": "t"}]}})",
     "data did not match any variant of untagged enum DecisionItem"},
    {"idrel_ingest_chat", R"({"idrel": "a", "summary": {"tasks": [{"title": null}]}})",
     "data did not match any variant of untagged enum TaskItem"},
    {"idrel_ingest_chat", R"({"idrel": "a", "summary": {"tasks": [["a", "b"]]}})",
     "data did not match any variant of untagged enum TaskItem"},
    {"idrel_ingest_chat", R"({"idrel": "a", "summary": {"workflows": [{"name": "w", "steps": [1]}]}})",
     "data did not match any variant of untagged enum WorkflowItem"},
    {"idrel_ingest_chat", R"({"idrel": "a", "summary": {"workflows": [{"name": "w", "steps": null}]}})",
     "data did not match any variant of untagged enum WorkflowItem"},
    {"idrel_ingest_chat", R"({"idrel": "a", "summary": {"workflows": [{"name": "w"}]}})",
     "data did not match any variant of untagged enum WorkflowItem"},
    {"idrel_ingest_chat", R"({"idrel": "a", "summary": {"decisions": 1}})", "invalid type: integer `1`, expected a sequence"},
    // Arguments that are no record at all.
    {"idrel_ping", R"("x")", R"(invalid type: string "x", expected struct PingIn)"},
    {"idrel_list", "5", "invalid type: integer `5`, expected struct ListIn"},
    {"idrel_brief", "false", "invalid type: boolean `false`, expected struct BriefIn"},
    {"idrel_brief", "-2.5", "invalid type: floating point `-2.5`, expected struct BriefIn"},
    // Missing required members: null arguments read as an empty object.
    {"idrel_list", "null", ""},
    {"idrel_ping", "null", ""},
    {"idrel_brief", "null", "missing field `idrel`"},
    {"idrel_search", "null", "missing field `query`"},
    {"idrel_create", "{}", "missing field `title`"},
    {"idrel_focus", "null", "missing field `intent`"},
    {"idrel_log", R"({"idrel": "a"})", "missing field `text`"},
    {"idrel_brief", R"({"Idrel": "a"})", "missing field `idrel`"},
    {"idrel_ingest_chat", R"({"idrel": "a"})", "missing field `summary`"},
    {"idrel_update", R"({"idrel": "a", "path": "p", "section": "s", "content": "c", "mode": "replace"})",
     "missing field `base_hash`"},
    // A wrong value is reported before a missing member.
    {"idrel_log", R"({"idrel": 1})", "invalid type: integer `1`, expected a string"},
    // Optional members given as null are absent; unknown members are never looked at.
    {"idrel_read", R"({"idrel": "a", "path": "p", "section": null, "lines": null, "extra": [1, {"x": null}]})", ""},
    {"idrel_ping", R"({"anything": [1, 2], "idrel": 5})", ""},
    // The second name of `project`.
    {"idrel_focus", R"({"idrel": "a", "project": "a", "intent": "i", "bot": "b"})", "duplicate field `project`"},
    {"idrel_focus", R"({"idrel": null, "project": 5, "intent": "i", "bot": "b"})", "duplicate field `project`"},
    // Positions.
    {"idrel_brief", "[]", "invalid length 0, expected struct BriefIn with 3 elements"},
    {"idrel_focus", "[]", "invalid length 1, expected struct FocusIn with 4 elements"},
    {"idrel_focus", R"([null, "i"])", "invalid length 2, expected struct FocusIn with 4 elements"},
    {"idrel_update", R"(["a", "p", "s"])", "invalid length 3, expected struct UpdateIn with 6 elements"},
    {"task_claim", R"(["a"])", "invalid length 1, expected struct TaskClaimIn with 3 elements"},
    {"idrel_brief", R"(["a", null, null, "x"])", "invalid length 4, expected fewer elements in array"},
    {"idrel_brief", R"([5, null, null, "x"])", "invalid type: integer `5`, expected a string"},
    {"idrel_ping", "[1]", "invalid length 1, expected fewer elements in array"},
    {"idrel_list", "[]", ""},
    {"idrel_ping", "[]", ""},
    {"idrel_brief", R"(["a"])", ""},
    {"idrel_ingest_chat", R"(["a", []])", ""},
    {"idrel_ingest_chat", R"(["a", [null, [], [], [], [], [], 1]])", "invalid length 7, expected fewer elements in array"},
};

// The texts are compared whole, so the wording, the backticks and the printed form of a number all
// count: 1e3 must come back as 1000.0. The integer limits are tested on both sides, with
// 9223372036854775807 accepted for lease_minutes and the next number refused. A duplicate name is
// reported even when the two values are themselves of the wrong kind.
TEST(ParseToolArguments, CasesGiveTheirExactTexts) {
  for (const Case& c : kCases) {
    // For arrays that are too short, the length in the text is the index of the first required
    // position that is not there. The first member of FocusIn may be left out, so [] fails at 1
    // and not at 0, and [null, "i"] fails at 2. For arrays that are too long it is the real
    // length, as in 4 for BriefIn with its 3 members. A wrong value comes before a surplus one:
    // [5, null, null, "x"] reports the 5.
    EXPECT_EQ(read_error(c.tool, c.args), c.error) << c.tool << " " << c.args;
  }
}

// read_tool_input wraps the bare reason that parse_tool_arguments gives: it puts the tool name in
// front, adds a full stop and sets the kind to invalid.
TEST(ParseToolArguments, FailureBecomesBadInputError) {
  auto r = read_tool_input(ToolId::idrel_log, js(R"({"idrel": "a"})"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::invalid);
  EXPECT_EQ(r.error().message, "Bad input for idrel_log: missing field `text`.");
  // A null value is enough for a tool without required members.
  auto ok = read_tool_input(ToolId::idrel_ping, Json());
  ASSERT_TRUE(ok.has_value());
  // The index of the held alternative must equal the enum value, so the order of the record types
  // has to follow the order of ToolId. Only idrel_ping is checked here.
  EXPECT_EQ(ok->index(), static_cast<std::size_t>(ToolId::idrel_ping));
}

// The deep value sits under a member name that BriefIn does not have, so the depth limit covers
// the whole arguments value and not just the members that are read.
TEST(ParseToolArguments, DeepNestingIsAnErrorNotACrash) {
  Json deep = Json::array();
  // Each turn wraps the value so far in one more array. It is moved because a copy would have to
  // walk all the levels built before.
  for (int i = 0; i < 100000; ++i) deep = Json::array({std::move(deep)});
  Json args{{"idrel", "a"}, {"ignored", std::move(deep)}};
  EXPECT_EQ(parse_tool_arguments(ToolId::idrel_brief, std::move(args)).error(),
            "arguments nested deeper than 128 levels");

  Json fits = Json::array();  // the arguments object plus 127 levels: exactly the cap
  // One array to start with and 126 turns make 127 arrays, and the arguments object around them
  // brings the depth to 128. One more turn would give 129 and the error above.
  for (int i = 1; i < 127; ++i) fits = Json::array({std::move(fits)});
  EXPECT_TRUE(parse_tool_arguments(ToolId::idrel_brief, Json{{"idrel", "a"}, {"x", std::move(fits)}}).has_value());
}

TEST(ParseToolInput, ValuesLandInTheirMembers) {
  // An array may stop early when the positions left out are optional; they read as absent, just
  // like null.
  const auto brief = read_ok<BriefIn>(R"(["a"])");
  EXPECT_EQ(brief, (BriefIn{"a", std::nullopt, std::nullopt}));

  // Values built in code hold small integers as signed numbers; they still read as counts.
  auto built = parse_tool_input<BriefIn>(Json{{"idrel", "a"}, {"max_tokens", 5}});
  // The assertion ends the test here on an error, since the next line reads through the result.
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->max_tokens, 5u);
  EXPECT_EQ(parse_tool_input<BriefIn>(Json{{"idrel", "a"}, {"max_tokens", -5}}).error(),
            "invalid value: integer `-5`, expected usize");

  // lease_minutes is signed, so a negative number passes the reader, unlike max_tokens just above.
  EXPECT_EQ(read_ok<TaskClaimIn>(R"({"idrel": "a", "task_id": "T-1", "lease_minutes": -30})").lease_minutes, -30);
  // An empty text counts as given. The comparison holds only if the optional member has a value,
  // so this would fail if "" were read as absent.
  EXPECT_EQ(read_ok<ReadIn>(R"({"idrel": "a", "path": "p", "lines": ""})").lines, "");

  // idrel and project are two names for the same member of FocusIn, and either one alone fills it.
  // Giving both is the duplicate field error in kCases.
  const auto focus = read_ok<FocusIn>(R"({"idrel": "Web", "intent": "i", "bot": "b"})");
  EXPECT_EQ(focus.project, "Web");
  EXPECT_EQ(read_ok<FocusIn>(R"({"project": "Web", "intent": "i", "bot": "b"})").project, "Web");
  // The JSON name is for, but that is a C++ keyword, so the member carries an underscore.
  EXPECT_EQ(read_ok<CatchUpIn>(R"({"idrel": "a", "for": "paste"})").for_, "paste");

  using TextMap = std::map<std::string, std::string>;
  // The names are given in reverse order on purpose of the comparison: std::map sorts its keys, so
  // the order in the JSON has no effect on the result.
  const auto compress = read_ok<CompressIn>(R"({"idrel": "a", "summaries": {"log-2024-05": "b", "inbox-2024-05": "a"}})");
  ASSERT_TRUE(compress.summaries.has_value());
  EXPECT_EQ(*compress.summaries, (TextMap{{"inbox-2024-05", "a"}, {"log-2024-05", "b"}}));
  // An empty object gives a map without entries, while null on the next line gives no map at all.
  // Code that uses summaries can tell the two apart.
  EXPECT_EQ(read_ok<CompressIn>(R"({"idrel": "a", "summaries": {}})").summaries, TextMap{});
  EXPECT_FALSE(read_ok<CompressIn>(R"({"idrel": "a", "summaries": null})").summaries.has_value());
}

// refs takes one text or a list of texts, and the expected values are built in the same form as
// the input: a single text is not compared with a list of one.
TEST(ParseToolInput, RefsAsTextOrList) {
  EXPECT_EQ(read_ok<LogIn>(R"({"idrel": "a", "text": "t", "refs": "T-014"})").refs, Refs{"T-014"});
  EXPECT_EQ(read_ok<LogIn>(R"({"idrel": "a", "text": "t", "refs": ["T-014", "workflows/render.md"]})").refs,
            (Refs{std::vector<std::string>{"T-014", "workflows/render.md"}}));
  // An empty list is a value that was given, whereas null leaves refs without one.
  EXPECT_EQ(read_ok<LogIn>(R"({"idrel": "a", "text": "t", "refs": []})").refs, Refs{std::vector<std::string>{}});
  EXPECT_FALSE(read_ok<LogIn>(R"({"idrel": "a", "text": "t", "refs": null})").refs.has_value());
  // By position, null holds the third place open so that the text after it lands in refs, the
  // fourth member.
  EXPECT_EQ(read_ok<LogIn>(R"(["a", "t", null, "D-001"])").refs, Refs{"D-001"});
}

TEST(ParseToolInput, ChatSummaryByNameAndByPosition) {
  // Short texts and full objects may be mixed within one list. The unknown member in the first
  // task is skipped, as it is at the top level of the arguments.
  const auto by_name = read_ok<IngestIn>(R"({"idrel": "web", "title": "Chat", "summary": {
      "state": "Half done.",
      "decisions": ["Use SQLite | why: local", {"decision": "No cloud", "title": null}],
      "tasks": [{"title": "Ship", "other": 1}, "Write docs"],
      "workflows": [{"name": "release", "steps": "tag it"}, {"name": "test", "steps": ["a", "b"]}, "w: a; b"],
      "log": ["did x"]}})");
  EXPECT_EQ(by_name.idrel, "web");
  EXPECT_EQ(by_name.title, "Chat");
  EXPECT_FALSE(by_name.transcript.has_value());
  const ChatSummary& s = by_name.summary;
  EXPECT_EQ(s.state, "Half done.");
  ASSERT_EQ(s.decisions.size(), 2u);
  // The reader keeps a short text whole and does not split it at the bar; the same holds for "w:
  // a; b" among the workflows.
  EXPECT_EQ(s.decisions[0], DecisionItem{"Use SQLite | why: local"});
  // The title given as null and the why that is not there both end up as nullopt; only the
  // decision itself is required.
  EXPECT_EQ(s.decisions[1], (DecisionItem{DecisionItem::Full{std::nullopt, "No cloud", std::nullopt}}));
  EXPECT_EQ(s.tasks, (std::vector<TaskItem>{{TaskItem::Full{"Ship", std::nullopt, std::nullopt}}, {"Write docs"}}));
  ASSERT_EQ(s.workflows.size(), 3u);
  // Steps keeps the form it was given in, so a single text stays a text and the next workflow's
  // list stays a list.
  EXPECT_EQ(s.workflows[0], (WorkflowItem{WorkflowItem::Full{"release", Steps{"tag it"}}}));
  EXPECT_EQ(s.workflows[1], (WorkflowItem{WorkflowItem::Full{"test", Steps{std::vector<std::string>{"a", "b"}}}}));
  EXPECT_EQ(s.workflows[2], WorkflowItem{"w: a; b"});
  EXPECT_EQ(s.log, std::vector<std::string>{"did x"});
  // A list the summary does not mention is empty, not an error.
  EXPECT_TRUE(s.questions.empty());

  // The summary inside is positional as well: the state comes first and the log fifth, so the
  // empty lists between them are needed to reach it. The sixth position is left out and takes its
  // default, and "raw" lands in transcript, the third member of the outer record.
  const auto by_position = read_ok<IngestIn>(R"(["web", ["Half done.", [], [], [], ["did x"]], "raw"])");
  EXPECT_EQ(by_position.summary.state, "Half done.");
  EXPECT_EQ(by_position.summary.log, std::vector<std::string>{"did x"});
  EXPECT_EQ(by_position.transcript, "raw");

  // No member of the summary is required, so an empty object and an empty array both give a
  // default ChatSummary.
  EXPECT_EQ(read_ok<IngestIn>(R"({"idrel": "web", "summary": {}})").summary, ChatSummary{});
  EXPECT_EQ(read_ok<ChatSummary>("[]"), ChatSummary{});
}

TEST(ChatSummaryItems, WriteBackAsRead) {
  Json decision = js(R"({"decision": "d", "extra": 1})");
  // The full form is written with all three keys in sorted order. Absent members come out as null,
  // and the unknown extra is gone because the item never stored it.
  EXPECT_EQ(json_compact(item_to_json(*read_decision_item(decision))), R"({"decision":"d","title":null,"why":null})");
  Json workflow = js(R"({"name": "w", "steps": "one"})");
  // A single step is written as a text again and not as a list of one.
  EXPECT_EQ(json_compact(item_to_json(*read_workflow_item(workflow))), R"({"name":"w","steps":"one"})");
  Json task = js(R"("just text")");
  EXPECT_EQ(json_compact(item_to_json(*read_task_item(task))), R"("just text")");
  Json steps = js("[]");
  EXPECT_EQ(read_steps(steps), Steps{std::vector<std::string>{}});
  Json bad_steps = js("5");
  // Read directly, bad steps are reported under the name Steps. Inside a workflow the same kind of
  // mistake appears in kCases under WorkflowItem, as the outer item reports that none of its forms
  // matched.
  EXPECT_EQ(read_steps(bad_steps).error(), "data did not match any variant of untagged enum Steps");
}

}  // namespace
}  // namespace ulvane
