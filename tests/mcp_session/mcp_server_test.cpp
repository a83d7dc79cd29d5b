/*
 * Tests a whole MCP session from input lines to output lines. run_session feeds prepared JSON-RPC
 * lines to an McpServer over a FakeSessionLibrary, waits for serve to return, and parses the
 * output line by line; the tests mostly look answers up by id, since requests run side by side and
 * their answers may come in another order. Where timing matters, a Gate or StagedInput holds a
 * call or the input back until a known point. What reached the Library is read from the fake's
 * records.
 */
#include "mcp_session/mcp_server.hpp"

#include <atomic>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/tools/input_schemas.hpp"
#include "core/tools/tool_list.hpp"
#include "mcp_session/fake_session_library.hpp"
#include "mcp_session/server_identity.hpp"

namespace ulvane {
namespace {

using testing::FakeSessionLibrary;
using testing::Gate;

// The client's name has two blanks in it; the tests expect the caller as "Test Client", so
// changing this text loses the check that blanks are collapsed.
const std::string kInit =
    R"({"jsonrpc":"2.0","id":"init","method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"Test  Client","version":"1.0"}}})";

std::string init_line(const std::string& version, const std::string& client = "Test  Client") {
  Json params = {{"protocolVersion", version},
                 {"capabilities", Json::object()},
                 {"clientInfo", {{"name", client}, {"version", "1.0"}}}};
  return json_compact(Json{{"jsonrpc", "2.0"}, {"id", "init"}, {"method", "initialize"}, {"params", params}});
}

std::string request(const Json& id, const std::string& method, const Json& params = Json::object()) {
  return json_compact(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
}

std::string notification(const std::string& method, const Json& params = Json::object()) {
  return json_compact(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}

// The fields a request carries when it states its own protocol version. Both are required: a
// request that lacks one is refused with a message that names what is missing.
Json meta(const std::string& version) {
  return {{"io.modelcontextprotocol/protocolVersion", version},
          {"io.modelcontextprotocol/clientCapabilities", Json::object()}};
}

// The names are not in alphabetical order, so a server that sorted the list would fail the check
// that idrel_read comes first. Names outside this list are unknown to the session and don't reach
// the Library.
OrderedJson fake_tools() {
  OrderedJson tools = OrderedJson::array();
  for (const char* name : {"idrel_read", "idrel_brief", "idrel_ping", "idrel_log"}) {
    OrderedJson tool = OrderedJson::object();
    tool["name"] = name;
    tool["description"] = std::string("The ") + name + " tool.";
    tools.push_back(std::move(tool));
  }
  return tools;
}

McpServerConfig config(std::optional<std::string> bot = std::nullopt) {
  // Passes the function itself, not its result: the server decides when to build the list, which
  // ToolListIsBuiltOnceAfterTheHandshakeAnswer relies on.
  return {"p42-123456", std::move(bot), fake_tools};
}

// Keeps the output twice. `lines` holds the raw text, needed where digits, escapes or member order
// matter; `messages` holds the parsed form, in the order the lines were written.
struct SessionRun {
  std::vector<std::string> lines;
  std::vector<Json> messages;
  SessionEnd end;

  // The one answer to `id`; fails the test when there is none or more than one.
  Json answer(const Json& id) const {
    const Json* found = nullptr;
    for (const Json& m : messages) {
      if (m.contains("id") && m["id"] == id) {
        EXPECT_EQ(found, nullptr) << "two answers to " << json_compact(id);
        found = &m;
      }
    }
    EXPECT_NE(found, nullptr) << "no answer to " << json_compact(id);
    return found != nullptr ? *found : Json();
  }
  bool answered(const Json& id) const {
    for (const Json& m : messages) {
      if (m.contains("id") && m["id"] == id) return true;
    }
    return false;
  }
};

// The input is ready at once and ends after the last line, so calls may still be running when it
// ends; `limits` bounds the wait for them. The output is read only after serve has returned. Each
// output line must be valid JSON by itself; a line that isn't fails the test and is left out of
// `messages`.
SessionRun run_session(const std::vector<std::string>& input, std::shared_ptr<FakeSessionLibrary> backend,
                McpServerConfig cfg = config(), SessionLimits limits = {}) {
  std::string text;
  for (const std::string& l : input) text += l + "\n";
  std::istringstream in(text);
  std::ostringstream out;
  McpServer server(std::move(cfg), backend, limits);
  SessionRun run;
  run.end = server.serve(in, out);
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    run.lines.push_back(line);
    auto parsed = parse_json(line);
    EXPECT_TRUE(parsed.has_value()) << "not JSON on the output: " << line;
    if (parsed) run.messages.push_back(*parsed);
  }
  return run;
}

void expect_error(const Json& answer, int code, const std::string& message) {
  // ASSERT leaves just this helper, not the calling test, and keeps the lines below from reading a
  // missing "error". Answers that carry data, such as -32022, don't fit this helper and are
  // checked by hand.
  ASSERT_TRUE(answer.contains("error")) << json_compact(answer);
  EXPECT_EQ(answer["error"]["code"], code) << json_compact(answer);
  EXPECT_EQ(answer["error"]["message"], message) << json_compact(answer);
  EXPECT_FALSE(answer["error"].contains("data"));
}

const std::string kMetaMissing =
    "request _meta is missing or has malformed required fields: io.modelcontextprotocol/protocolVersion, "
    "io.modelcontextprotocol/clientCapabilities";

TEST(McpSession, RawLineTable) {
  auto backend = std::make_shared<FakeSessionLibrary>();
  const SessionRun run = run_session(
      {
          request(1, "tools/list"),
          "not json",
          kInit,
          request(3, "tools/list"),
          request(4, "nope/x"),
          request(5, "tools/call", {{"name", "IDREL_READ"}}),
          request(6, "tools/call", {{"name", " idrel_read"}}),
          request(7, "completion/complete"),
          request(8, "logging/setLevel"),
          request(9, "resources/subscribe"),
          std::string(200, '[') + std::string(200, ']'),
          "[1]",
          R"({"jsonrpc":"1.0","id":10,"method":"ping"})",
          request(11, "ping"),
          request(12, "server/discover"),
          request(13, "ping", {{"_meta", meta("1999-01-01")}}),
          request(14, "tools/call", {{"name", "idrel_ping"}}),
          R"({"jsonrpc":"2.0","id":15,"method":"tools/call","params":{"name":"idrel_ping","arguments":[1]}})",
          request(16, "subscriptions/listen"),
          request(17, "tasks/get"),
          R"({"jsonrpc":"2.0","id":18,"method":"ping","params":[1]})",
          "   ",
          request("last", "ping"),
      },
      backend);
  EXPECT_EQ(run.end.kind, SessionEnd::Kind::ended);

  // Request 1 comes before initialize, so it has no agreed version to lean on and must carry one
  // in _meta. Request 3 is the same call after the handshake and succeeds.
  expect_error(run.answer(1), -32602, kMetaMissing);
  EXPECT_EQ(run.answer("init")["result"]["protocolVersion"], "2025-06-18");
  ASSERT_EQ(run.answer(3)["result"]["tools"].size(), 4u);
  EXPECT_EQ(run.answer(3)["result"]["tools"][0]["name"], "idrel_read");
  expect_error(run.answer(4), -32601, "nope/x");
  expect_error(run.answer(5), -32602, "Unknown tool 'IDREL_READ'.");
  expect_error(run.answer(6), -32602, "Unknown tool ' idrel_read'.");
  expect_error(run.answer(7), -32601, "completion/complete");
  expect_error(run.answer(8), -32601, "logging/setLevel");
  expect_error(run.answer(9), -32601, "resources/subscribe");
  // A broken envelope, such as the wrong jsonrpc version or params that aren't an object (id 18),
  // gives -32600. Wrong contents inside good params, such as an array as arguments (id 15), give
  // -32602. In both cases the id could be read and is sent back.
  EXPECT_EQ(run.answer(10)["error"]["code"], -32600);
  EXPECT_EQ(run.answer(11)["result"], Json::object());
  expect_error(run.answer(12), -32602, kMetaMissing);
  // A version the server doesn't know is refused even after the handshake settled another one, and
  // the answer carries the supported list so that the client can choose again.
  const Json unsupported = run.answer(13);
  EXPECT_EQ(unsupported["error"]["code"], -32022);
  EXPECT_EQ(unsupported["error"]["message"], "Unsupported protocol version");
  EXPECT_EQ(json_compact(unsupported["error"]["data"]),
            R"({"requested":"1999-01-01","supported":["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"]})");
  EXPECT_EQ(run.answer(14)["result"]["isError"], false);
  EXPECT_EQ(run.answer(15)["error"]["code"], -32602);
  expect_error(run.answer(16), -32601, "subscriptions/listen");
  expect_error(run.answer(17), -32601, "tasks/get");
  EXPECT_EQ(run.answer(18)["error"]["code"], -32600);
  EXPECT_EQ(run.answer("last")["result"], Json::object());

  // Bad JSON, JSON nested too deep and a message that is not an object: answered with a null id.
  std::multiset<int> null_id_codes;
  for (const Json& m : run.messages) {
    if (m["id"].is_null()) null_id_codes.insert(m["error"]["code"].get<int>());
  }
  EXPECT_EQ(null_id_codes, (std::multiset<int>{-32700, -32700, -32600}));
  // Only the one known tool reached the Library; the unknown names never did.
  ASSERT_EQ(backend->calls().size(), 1u);
  EXPECT_EQ(backend->calls()[0].tool, "idrel_ping");
  // A call without arguments reaches the Library with an empty object.
  EXPECT_EQ(backend->calls()[0].arguments, Json::object());
}

TEST(McpSession, HostileLinesAreAnsweredWithTheirOwnIds) {
  auto backend = std::make_shared<FakeSessionLibrary>();
  const SessionRun run = run_session(
      {
          kInit,
          R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"})",
          R"({"jsonrpc":"2.0","id":-0,"method":"ping"})",
          R"({"jsonrpc":"2.0","id":1.50,"method":"ping"})",
          R"({"jsonrpc":"2.0", "\u0069d" : 1e2 ,"method":"nope"})",
          R"({"jsonrpc":"2.0","id":"s","method":"tools/call","params":{"name":"idrel_read",)"
          R"("arguments":{"text":"cut \ud83d","low":"\udc00 and \\udbff","pair":"\ud83d\ude00"}}})",
          "{\"jsonrpc\":\"2.0\",\"id\":\"u\",\"method\":\"tools/call\",\"params\":{\"name\":\"idrel_read\","
          "\"arguments\":{\"text\":\"bad \xff byte\"}}}",
          "not json",
          R"({"jsonrpc":"2.0","id":9,"method":)",
          R"({"jsonrpc":"2.0","id":})",
      },
      backend);
  // Works on the raw line, because parsing would lose the spelling of the id: 1.50 and 1.5 are the
  // same number once parsed.
  auto line_of = [&](const std::string& prefix) {
    for (const std::string& l : run.lines) {
      if (l.starts_with(prefix)) return l;
    }
    ADD_FAILURE() << "no line starting " << prefix;
    return std::string();
  };
  // Numbers go back with the digits they came with.
  EXPECT_EQ(line_of(R"({"jsonrpc":"2.0","id":1234)"),
            R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"result":{}})");
  EXPECT_EQ(line_of(R"({"jsonrpc":"2.0","id":-0,)"), R"({"jsonrpc":"2.0","id":-0,"result":{}})");
  EXPECT_EQ(line_of(R"({"jsonrpc":"2.0","id":1.50,)"), R"({"jsonrpc":"2.0","id":1.50,"result":{}})");
  EXPECT_EQ(line_of(R"({"jsonrpc":"2.0","id":1e2,)"),
            R"({"jsonrpc":"2.0","id":1e2,"error":{"code":-32601,"message":"nope"}})");

  // A lone surrogate or a broken byte reads as U+FFFD; the call runs and is answered.
  EXPECT_EQ(run.answer("s")["result"]["isError"], false);
  EXPECT_EQ(run.answer("u")["result"]["isError"], false);
  const auto calls = backend->calls();
  ASSERT_EQ(calls.size(), 2u);
  // The two calls may arrive in either order, so the `pair` key tells them apart.
  for (const auto& call : calls) {
    if (call.arguments.contains("pair")) {
      EXPECT_EQ(call.arguments["text"], "cut \xEF\xBF\xBD");
      // In the request the second half is an escaped backslash followed by plain letters, so it
      // isn't a surrogate and stays as it is.
      EXPECT_EQ(call.arguments["low"], "\xEF\xBF\xBD and \\udbff");
      // A complete pair becomes one character: d83d and de00 give 0x10000 + (0x3d << 10) + 0x200 =
      // 0x1f600, which is these four bytes in UTF-8.
      EXPECT_EQ(call.arguments["pair"], "\xF0\x9F\x98\x80");
    } else {
      EXPECT_EQ(call.arguments["text"], "bad \xEF\xBF\xBD byte");
    }
  }

  // What cannot be read at all says where it broke, in plain words.
  std::vector<std::string> parse_errors;
  for (const Json& m : run.messages) {
    if (m.contains("error") && m["error"]["code"] == -32700) {
      EXPECT_TRUE(m["id"].is_null());
      parse_errors.push_back(m["error"]["message"].get<std::string>());
    }
  }
  // Columns count from 1. "not json" breaks at column 2, where the "o" no longer fits "null"; in
  // the last line the closing brace stands at column 23, where a value was due. The second line is
  // good as far as it goes and just stops. The order follows the input, so these answers must not
  // overtake one another.
  EXPECT_EQ(parse_errors, (std::vector<std::string>{
                              "Parse error: not valid JSON at line 1, column 2.",
                              "Parse error: the JSON text ends before its value is complete.",
                              "Parse error: not valid JSON at line 1, column 23.",
                          }));
}

TEST(McpSession, InitializeAnswerIsExact) {
  const SessionRun run = run_session({init_line("2025-03-26")}, std::make_shared<FakeSessionLibrary>());
  ASSERT_EQ(run.lines.size(), 1u);
  std::string instructions;
  // The instructions stand in the answer as a JSON string, so quotes and line ends must be escaped
  // before the raw lines can be compared.
  append_json_string(instructions, kServerInstructions);
  EXPECT_EQ(run.lines[0],
            R"({"jsonrpc":"2.0","id":"init","result":{"protocolVersion":"2025-03-26","capabilities":{"prompts":{},)"
            R"("resources":{},"tools":{}},"serverInfo":{"name":"ulvane","version":"0.9.5"},"instructions":)" +
                instructions + "}}");
  const std::string text(kServerInstructions);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12);
  EXPECT_TRUE(text.starts_with("You are connected to Ulvane, the user's project memory. Every session:\n"));
  EXPECT_TRUE(text.ends_with("If a write returns \"conflict\", re-read the section and merge."));
}

// The handshake needs no tool list: it is built once, after the initialize answer is out, and serves
// every later listing and call.
TEST(McpSession, ToolListIsBuiltOnceAfterTheHandshakeAnswer) {
  std::istringstream in(kInit + "\n" + request(2, "tools/list") + "\n" +
                        request(3, "tools/call", {{"name", "idrel_ping"}}) + "\n" + request(4, "tools/list") + "\n");
  std::ostringstream out;
  int builds = 0;
  bool handshake_answered_first = false;
  McpServerConfig cfg = config();
  cfg.tools = [&] {
    ++builds;
    // Runs while the server builds the list, so `out` shows what had been written by that moment.
    // A list built before the handshake answer would leave this false.
    handshake_answered_first = out.str().find(R"("id":"init")") != std::string::npos;
    return fake_tools();
  };
  McpServer server(std::move(cfg), std::make_shared<FakeSessionLibrary>());
  (void)server.serve(in, out);
  EXPECT_EQ(builds, 1);
  EXPECT_TRUE(handshake_answered_first);
  const std::string text = out.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
  EXPECT_NE(text.find(R"("name":"idrel_log")"), std::string::npos);
}

TEST(McpSession, InitializeSettlesTheVersionAndLaterRequestsUseIt) {
  struct Case {
    std::string asked, settled;
  };
  // An initialize that asks for a version the handshake doesn't offer settles on 2025-11-25. That
  // includes 2026-07-28, although the server lists it as supported: it is used by requests that
  // state it in _meta, not agreed by initialize. Versions match as whole strings, so a trailing
  // blank also leads to the fallback.
  const Case cases[] = {{"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
                        {"2025-11-25", "2025-11-25"}, {"2026-07-28", "2025-11-25"}, {"2025-11-25 ", "2025-11-25"},
                        {"1.0", "2025-11-25"},        {"", "2025-11-25"},           {"2099-01-01", "2025-11-25"}};
  for (const Case& c : cases) {
    const SessionRun run = run_session({init_line(c.asked), request(1, "ping"), request(2, "tools/list")},
                                std::make_shared<FakeSessionLibrary>());
    EXPECT_EQ(run.answer("init")["result"]["protocolVersion"], c.settled) << c.asked;
    // The agreed version, not the asked one, decides what later requests must carry.
    EXPECT_EQ(run.answer(1)["result"], Json::object()) << c.asked;
    EXPECT_TRUE(run.answer(2).contains("result")) << c.asked;
  }
}

TEST(McpSession, RequestsThatStateTheirOwnVersion) {
  auto backend = std::make_shared<FakeSessionLibrary>();
  backend->on_call = [](const std::string&, const Json&) -> Result<Json> {
    return fail(CoreError::not_found("No Idrel 'x'."));
  };
  // Two ways to get the capabilities wrong: left out here, and below present but malformed, with a
  // string where listChanged takes a boolean. Both are refused with the name of that one field,
  // because the version beside it is fine.
  Json only_version = {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"}};
  Json bad_caps = meta("2026-07-28");
  bad_caps["io.modelcontextprotocol/clientCapabilities"] = {{"roots", {{"listChanged", "yes"}}}};
  const SessionRun run = run_session(
      {
          request(1, "server/discover", {{"_meta", meta("2026-07-28")}}),
          request(2, "tools/list", {{"_meta", meta("1999-01-01")}}),
          request(3, "tools/list", {{"_meta", meta("2026-07-28")}}),  // sets the connection up
          request(4, "ping", {{"_meta", meta("2026-07-28")}}),
          request(5, "ping", {{"_meta", only_version}}),
          request(6, "ping", {{"_meta", bad_caps}}),
          request(7, "resources/read", {{"uri", "ulvane://x/idrel.md"}, {"_meta", meta("2026-07-28")}}),
          request(8, "resources/read", {{"uri", "ulvane://x/idrel.md"}, {"_meta", meta("2025-06-18")}}),
          request(9, "subscriptions/listen", {{"_meta", meta("2026-07-28")}}),
          request(10, "ping"),
      },
      backend);
  EXPECT_EQ(run.end.kind, SessionEnd::Kind::ended);
  const Json discover = run.answer(1)["result"];
  EXPECT_EQ(json_compact(discover["supportedVersions"]),
            R"(["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"])");
  EXPECT_EQ(discover["_meta"]["io.modelcontextprotocol/serverInfo"]["name"], "ulvane");
  EXPECT_EQ(discover["resultType"], "complete");
  EXPECT_EQ(run.answer(2)["error"]["code"], -32022);
  EXPECT_EQ(run.answer(3)["result"]["tools"].size(), 4u);
  // Under 2026-07-28 ping isn't a known method, but request 10 without _meta gets its usual empty
  // result.
  expect_error(run.answer(4), -32601, "ping");
  expect_error(run.answer(5), -32602,
               "request _meta is missing or has malformed required fields: io.modelcontextprotocol/clientCapabilities");
  expect_error(run.answer(6), -32602,
               "request _meta is missing or has malformed required fields: io.modelcontextprotocol/clientCapabilities");
  // The same not_found error maps to a code by the version the request states: -32602 for
  // 2026-07-28 and -32002 for 2025-06-18.
  expect_error(run.answer(7), -32602, "No Idrel 'x'.");
  expect_error(run.answer(8), -32002, "No Idrel 'x'.");
  EXPECT_EQ(run.answer(9)["result"], Json::object());
  EXPECT_EQ(run.answer(10)["result"], Json::object());
}

TEST(McpSession, ToolResultsAndTheirCallers) {
  auto backend = std::make_shared<FakeSessionLibrary>();
  backend->on_call = [](const std::string& tool, const Json&) -> Result<Json> {
    if (tool == "idrel_brief") {
      return Json{{"brief", "# Brief"}, {"hints", {"Claim a task.", 7, "Log it."}}, {"first_call_brief", {{"idrel", "a"}}}};
    }
    if (tool == "idrel_log") {
      return fail(CoreError::make_conflict({"tasks.md", "Doing", "now", "abcd", "-a\n+b\n"}));
    }
    return Json{{"ok", true}, {"zeta", "é"}, {"alpha", 1}};
  };
  Json other_client = {{"io.modelcontextprotocol/clientInfo", {{"name", "Other\tBot"}, {"version", "2"}}}};
  const SessionRun run = run_session(
      {
          kInit,
          request(1, "tools/call", {{"name", "idrel_brief"}, {"arguments", {{"idrel", "a"}}}}),
          request(2, "tools/call", {{"name", "idrel_log"}, {"arguments", nullptr}}),
          request(3, "tools/call", {{"name", "idrel_ping"}, {"_meta", other_client}}),
      },
      backend);
  const Json brief = run.answer(1)["result"];
  ASSERT_EQ(brief["content"].size(), 1u);
  EXPECT_EQ(brief["content"][0]["type"], "text");
  // A result with a `brief` is shown as that text followed by its hints. The number 7 among the
  // hints is skipped, since it isn't a string; structuredContent keeps the result's fields, such
  // as first_call_brief.
  EXPECT_EQ(brief["content"][0]["text"], "# Brief\nHints:\n- Claim a task.\n- Log it.\n");
  EXPECT_EQ(brief["structuredContent"]["first_call_brief"]["idrel"], "a");
  EXPECT_EQ(brief["isError"], false);

  const Json conflict = run.answer(2)["result"];
  // A failed tool call is still a JSON-RPC result, marked by isError, not a JSON-RPC error. The
  // error object is given both as text and as structuredContent, so the client finds the current
  // text and the hash for its retry.
  EXPECT_EQ(conflict["isError"], true);
  EXPECT_EQ(conflict["content"][0]["text"],
            R"({"conflict":true,"current":"now","current_hash":"abcd","diff":"-a\n+b\n","error":"conflict",)"
            R"("message":"Conflict: tasks.md#Doing changed since you read it. Nothing was written. Merge your change )"
            R"(into the current text and retry with base_hash abcd.","ok":false,"path":"tasks.md","section":"Doing"})");
  EXPECT_EQ(conflict["structuredContent"]["error"], "conflict");

  const std::string ping_line = [&] {
    for (const std::string& l : run.lines) {
      if (l.starts_with(R"({"jsonrpc":"2.0","id":3,)")) return l;
    }
    return std::string();
  }();
  // Compared as raw text because member order is part of it: the envelope keeps its declared
  // order, while the tool's own result is sorted, alpha before ok before zeta. The é is sent as it
  // is, not as an escape.
  EXPECT_EQ(ping_line,
            R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"{\"alpha\":1,\"ok\":true,)"
            R"(\"zeta\":\"é\"}"}],"structuredContent":{"alpha":1,"ok":true,"zeta":"é"},"isError":false}})");

  std::map<std::string, Caller> callers;
  for (const auto& c : backend->calls()) callers[c.tool] = c.caller;
  EXPECT_EQ(callers["idrel_brief"], (Caller{"Test Client", "p42-123456"}));
  EXPECT_EQ(callers["idrel_log"], (Caller{"Test Client", "p42-123456"}));
  // clientInfo in the _meta of a single call names the caller for that call alone; the other two
  // keep the name from initialize. The session id stays the same.
  EXPECT_EQ(callers["idrel_ping"], (Caller{"Other Bot", "p42-123456"}));
  for (const auto& c : backend->calls()) {
    if (c.tool == "idrel_log") {
      EXPECT_EQ(c.arguments, Json::object());
    }
  }
}

TEST(McpSession, CallerRules) {
  struct Case {
    std::optional<std::string> bot;  // settled --bot
    std::vector<std::string> client_names;  // one initialize each
    std::string expected;
  };
  // A bot name that isn't blank beats the client's name, and of two initialize requests the later
  // one counts. Blanks inside a name collapse to one and those around it go: "  Build\t bot \n"
  // becomes "Build bot".
  const Case cases[] = {
      {"  Build\t bot \n", {"Claude Code"}, "Build bot"},
      {std::nullopt, {"  Cursor \t IDE "}, "Cursor IDE"},
      {std::nullopt, {" \t "}, "Unknown bot"},
      {std::nullopt, {"First", "Second"}, "Second"},
      {std::nullopt, {}, "Unknown bot"},
  };
  for (const Case& c : cases) {
    auto backend = std::make_shared<FakeSessionLibrary>();
    std::vector<std::string> input;
    for (const std::string& name : c.client_names) input.push_back(init_line("2025-06-18", name));
    // Without any initialize the connection is set up by a request that states its version.
    input.push_back(request(1, "tools/call", {{"name", "idrel_ping"}, {"_meta", meta("2025-06-18")}}));
    input.push_back(notification("notifications/initialized"));
    run_session(input, backend, config(c.bot));
    ASSERT_EQ(backend->calls().size(), 1u);
    EXPECT_EQ(backend->calls()[0].caller, (Caller{c.expected, "p42-123456"})) << c.expected;
    ASSERT_EQ(backend->connected().size(), 1u) << c.expected;
    EXPECT_EQ(backend->connected()[0], (Caller{c.expected, "p42-123456"})) << c.expected;
  }
}

TEST(McpSession, ConnectedNoticeOncePerNotification) {
  auto backend = std::make_shared<FakeSessionLibrary>();
  const SessionRun run = run_session(
      {
          notification("notifications/initialized"),  // before set-up: nothing
          kInit,
          notification("notifications/initialized"),
          notification("notifications/initialized"),
          notification("notifications/roots/list_changed"),
          notification("notifications/progress", {{"progressToken", 1}}),
      },
      backend);
  EXPECT_EQ(run.lines.size(), 1u);  // only the initialize answer: notifications get none
  // Three initialized notifications were sent, but the one before set-up is dropped, which leaves
  // two. The roots and progress notifications add none.
  EXPECT_EQ(backend->connected().size(), 2u);
  EXPECT_TRUE(backend->calls().empty());
}

TEST(McpSession, Resources) {
  auto backend = std::make_shared<FakeSessionLibrary>();
  backend->resources = std::vector<ResourceFile>{{"alpha", "idrel.md"}, {"velmar-3d", "workflows/deploy.md"}};
  backend->on_call = [](const std::string&, const Json& args) -> Result<Json> {
    if (args["path"] == "empty.md") return Json{{"ok", true}};
    return Json{{"content", "# " + args["path"].get<std::string>()}, {"ok", true}};
  };
  const SessionRun run = run_session(
      {
          kInit,
          request(1, "resources/list", {{"cursor", "x"}}),
          request(2, "resources/templates/list"),
          request(3, "resources/read", {{"uri", "ulvane://velmar-3d/workflows/deploy.md"}}),
          request(4, "resources/read", {{"uri", "ulvane://velmar-3d/empty.md"}}),
          request(5, "resources/read", {{"uri", "ULVANE://velmar-3d/idrel.md"}}),
          request(6, "resources/read", {{"uri", "ulvane:///idrel.md"}}),
          request(7, "resources/read"),
      },
      backend);
  // The cursor "x" is accepted and makes no difference: both files are listed in one page. The URI
  // joins the Idrel and the path as they are, slashes inside the path included.
  EXPECT_EQ(json_compact(run.answer(1)["result"]),
            R"({"resources":[{"mimeType":"text/markdown","name":"alpha/idrel.md","uri":"ulvane://alpha/idrel.md"},)"
            R"({"mimeType":"text/markdown","name":"velmar-3d/workflows/deploy.md",)"
            R"("uri":"ulvane://velmar-3d/workflows/deploy.md"}]})");
  EXPECT_EQ(run.answer(2)["result"]["resourceTemplates"][0]["uriTemplate"], "ulvane://{idrel}/{file}");
  EXPECT_EQ(json_compact(run.answer(3)["result"]),
            R"({"contents":[{"mimeType":"text/markdown","text":"# workflows/deploy.md",)"
            R"("uri":"ulvane://velmar-3d/workflows/deploy.md"}]})");
  // The Library answered without a `content` member; that reads as an empty file instead of an
  // error.
  EXPECT_EQ(run.answer(4)["result"]["contents"][0]["text"], "");
  // The scheme must be in lower case, and in the next case the Idrel between the slashes is empty.
  // Both are refused before the Library is asked, which leaves two recorded calls below.
  expect_error(run.answer(5), -32602, "Resource URIs look like ulvane://<idrel>/<file>.");
  expect_error(run.answer(6), -32602, "Resource URIs look like ulvane://<idrel>/<file>.");
  EXPECT_EQ(run.answer(7)["error"]["code"], -32602);
  ASSERT_EQ(backend->calls().size(), 2u);
  for (const auto& c : backend->calls()) {
    EXPECT_EQ(c.tool, "idrel_read");
    EXPECT_EQ(c.arguments["idrel"], "velmar-3d");
    EXPECT_EQ(c.caller.bot, "Test Client");
  }

  auto broken = std::make_shared<FakeSessionLibrary>();
  broken->resources = fail(CoreError::internal("Ulvane writer stopped."));
  const SessionRun failed = run_session({kInit, request(1, "resources/list")}, broken);
  // A Library failure on a method that isn't a tool call becomes a JSON-RPC error; an internal one
  // gets -32603.
  expect_error(failed.answer(1), -32603, "Ulvane writer stopped.");
}

TEST(McpSession, PromptsThroughTheSession) {
  const SessionRun run = run_session(
      {
          kInit,
          request(1, "prompts/list"),
          request(2, "prompts/get", {{"name", "wrap-up"}, {"arguments", {{"idrel", " web-app "}}}}),
          request(3, "prompts/get", {{"name", "Recall"}, {"arguments", {{"idrel", "a"}}}}),
          request(4, "prompts/get", {{"name", "recall"}, {"arguments", "x"}}),
      },
      std::make_shared<FakeSessionLibrary>());
  const Json prompts = run.answer(1)["result"]["prompts"];
  ASSERT_EQ(prompts.size(), 4u);
  EXPECT_EQ(prompts[1]["name"], "recall");
  const Json wrap = run.answer(2)["result"];
  EXPECT_EQ(wrap["description"], "End a work session: handoff.");
  EXPECT_EQ(wrap["messages"][0]["role"], "user");
  // The argument was sent as " web-app " and is trimmed before it goes into the text.
  EXPECT_TRUE(wrap["messages"][0]["content"]["text"].get<std::string>().starts_with(
      "Wrap up work on the Ulvane Idrel \"web-app\". "));
  expect_error(run.answer(3), -32602, "Unknown prompt 'Recall'.");
  EXPECT_EQ(run.answer(4)["error"]["code"], -32602);
}

TEST(McpSession, RequestsRunAsTasksOfTheirOwn) {
  // The first call can only finish once the second has reached the Library: one at a time would stall.
  auto backend = std::make_shared<FakeSessionLibrary>();
  Gate second_arrived;
  // Written by the thread that runs the call and read by the test, hence atomic.
  std::atomic<bool> waited_ok{false};
  backend->on_call = [&](const std::string& tool, const Json&) -> Result<Json> {
    if (tool == "idrel_log") {
      // wait gives up after 10 seconds and returns false, so a server that ran one call at a time
      // fails the test rather than hanging it.
      waited_ok = second_arrived.wait(std::chrono::seconds(10));
    } else {
      second_arrived.open();
    }
    return Json{{"ok", true}};
  };
  const SessionRun run = run_session({kInit, request(1, "tools/call", {{"name", "idrel_log"}}),
                               request(2, "tools/call", {{"name", "idrel_ping"}})},
                              backend);
  EXPECT_TRUE(waited_ok);
  EXPECT_TRUE(run.answered(1));
  EXPECT_TRUE(run.answered(2));
}

TEST(McpSession, ConcurrentLargeAnswersNeverInterleave) {
  auto backend = std::make_shared<FakeSessionLibrary>();
  backend->on_call = [](const std::string&, const Json& args) -> Result<Json> {
    // Numbers 0 to 23 give the letters a to x, a different one for each answer, so a piece of one
    // answer inside another can't go unnoticed.
    return Json{{"content", std::string(64 * 1024, static_cast<char>('a' + args["n"].get<int>() % 26))}};
  };
  std::vector<std::string> input = {kInit};
  for (int i = 0; i < 24; ++i) {
    input.push_back(request(i, "tools/call", {{"name", "idrel_read"}, {"arguments", {{"n", i}}}}));
  }
  const SessionRun run = run_session(input, backend);
  ASSERT_EQ(run.messages.size(), 25u);  // every line parsed (checked in run_session)
  for (int i = 0; i < 24; ++i) {
    // The text of the answer is itself JSON, so it has to be parsed a second time.
    const Json text = parse_json(run.answer(i)["result"]["content"][0]["text"].get<std::string>()).value();
    EXPECT_EQ(text["content"].get<std::string>(), std::string(64 * 1024, static_cast<char>('a' + i % 26)));
  }
}

TEST(McpSession, EndOfInputWaitsForRunningCalls) {
  auto backend = std::make_shared<FakeSessionLibrary>();
  backend->on_call = [](const std::string&, const Json&) -> Result<Json> {
    // Long enough for the input to end while the calls still run; it must stay well within the
    // default drain limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return Json{{"ok", true}};
  };
  const SessionRun run = run_session({kInit, request(1, "tools/call", {{"name", "idrel_log"}}),
                               request(2, "tools/call", {{"name", "idrel_log"}})},
                              backend);
  EXPECT_EQ(run.end.kind, SessionEnd::Kind::ended);
  EXPECT_EQ(run.end.abandoned, 0u);
  EXPECT_EQ(run.answer(1)["result"]["isError"], false);
  EXPECT_EQ(run.answer(2)["result"]["isError"], false);
}

TEST(McpSession, TheWaitAtTheEndIsBounded) {
  auto backend = std::make_shared<FakeSessionLibrary>();
  auto gate = std::make_shared<Gate>();
  backend->on_call = [gate](const std::string&, const Json&) -> Result<Json> {
    // The gate is captured as a shared pointer because this call goes on after the session has
    // ended.
    gate->wait(std::chrono::seconds(10));
    return Json{{"ok", true}};
  };
  // Watches the fake without owning it. Once the test drops its own pointer below, this expires
  // when the late call has let go too, which shows that the call came to its end.
  std::weak_ptr<FakeSessionLibrary> alive = backend;
  SessionLimits limits;
  // The gate opens only after run_session returns, so the drain limit of 100 ms is what ends the
  // wait.
  limits.drain = std::chrono::milliseconds(100);
  const SessionRun run = run_session({kInit, request(1, "tools/call", {{"name", "idrel_log"}})}, backend, config(), limits);
  EXPECT_EQ(run.end.abandoned, 1u);
  EXPECT_FALSE(run.answered(1));
  // The late call finishes on its own; its answer goes nowhere.
  gate->open();
  backend.reset();
  for (int i = 0; i < 500 && !alive.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(alive.expired());
}

// Input handed over in stages; `before(k)` runs before stage k and once more at the end of input.
class StagedInput : public std::streambuf {
 public:
  StagedInput(std::vector<std::string> stages, std::function<void(size_t)> before)
      : stages_(std::move(stages)), before_(std::move(before)) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // With two stages: the first read hands out stage 0 without a callback, the next calls
    // before_(1) and hands out stage 1, the third calls before_(2) and reports the end. called_
    // keeps later reads at the end from calling before_ again.
    if (next_ > 0 && next_ > called_) {
      called_ = next_;
      before_(next_);
    }
    if (next_ >= stages_.size()) return traits_type::eof();
    current_ = stages_[next_++];
    // The get area points into current_, so that string must be a member and must not change until
    // it has been read.
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::vector<std::string> stages_;
  std::function<void(size_t)> before_;
  std::string current_;
  size_t next_ = 0, called_ = 0;
};

TEST(McpSession, CancelledRequestGetsNoAnswer) {
  auto backend = std::make_shared<FakeSessionLibrary>();
  auto gate = std::make_shared<Gate>();
  backend->on_call = [gate](const std::string&, const Json&) -> Result<Json> {
    gate->wait(std::chrono::seconds(10));
    return Json{{"ok", true}};
  };
  // The cancellation is read while the call runs; the call ends only after that.
  StagedInput input({kInit + "\n" + request(7, "tools/call", {{"name", "idrel_log"}}) + "\n",
                     notification("notifications/cancelled", {{"requestId", 7}}) + "\n" + request(8, "ping") + "\n"},
                    [&](size_t stage) {
                      // Stage 1 waits until call 7 is inside the Library, so the cancellation
                      // can't arrive first. Stage 2 is reached when the server asks for more input
                      // after the cancellation; just then is the call let go.
                      if (stage == 1) backend->wait_calls(1);
                      if (stage == 2) gate->open();
                    });
  std::istream in(&input);
  std::ostringstream out;
  McpServer server(config(), backend);
  const SessionEnd end = server.serve(in, out);
  EXPECT_EQ(end.kind, SessionEnd::Kind::ended);
  const std::string output = out.str();
  EXPECT_EQ(output.find(R"("id":7)"), std::string::npos) << output;
  EXPECT_NE(output.find(R"({"jsonrpc":"2.0","id":8,"result":{}})"), std::string::npos) << output;
}

TEST(McpSession, OverlongLinesAreRefusedAndTheSessionGoesOn) {
  SessionLimits small;
  // The x line is 101 bytes, one over this cap. A refused line isn't parsed: the 5000 braces get
  // -32600 for their size, not -32700 for bad JSON.
  small.max_line_bytes = 100;
  const std::string ping = request(1, "ping");
  const SessionRun run = run_session({init_line("2025-06-18", "c"), std::string(101, 'x'),
                               std::string(5000, '{'), ping},
                              std::make_shared<FakeSessionLibrary>(), config(), small);
  ASSERT_EQ(run.messages.size(), 4u);
  expect_error(run.messages[1], -32600, "Invalid request: a message may hold at most 100 bytes.");
  EXPECT_TRUE(run.messages[1]["id"].is_null());
  EXPECT_EQ(run.messages[2]["error"]["code"], -32600);
  EXPECT_EQ(run.answer(1)["result"], Json::object());
}

TEST(McpSession, SixteenMebibytesIsTheDefaultLineCap) {
  // The boundary itself is covered with a small cap above; this pins the default.
  const std::string over = R"({"jsonrpc":"2.0","id":"over","method":"ping","params":{"pad":")" +
                           std::string(16u * 1024 * 1024, 'x') + "\"}}";
  const SessionRun run = run_session({kInit, over, request("after", "ping")}, std::make_shared<FakeSessionLibrary>());
  EXPECT_FALSE(run.answered("over"));
  EXPECT_EQ(run.answer("after")["result"], Json::object());
  ASSERT_EQ(run.messages.size(), 3u);
  expect_error(run.messages[1], -32600, "Invalid request: a message may hold at most 16777216 bytes.");
  EXPECT_TRUE(run.messages[1]["id"].is_null());
}

TEST(McpSession, InputEndingBeforeInitializeIsNotASession) {
  auto backend = std::make_shared<FakeSessionLibrary>();
  // ping is answered before set-up, and tools/list without _meta doesn't set the connection up, so
  // the session still counts as never started.
  const SessionRun run = run_session({request(1, "ping"), request(2, "tools/list")}, backend);
  EXPECT_EQ(run.end.kind, SessionEnd::Kind::not_set_up);
  EXPECT_EQ(run.end.error, "the input ended before the client's initialize request");
  EXPECT_EQ(run.answer(1)["result"], Json::object());
  // An initialize that is refused, here for a number as protocolVersion, doesn't set the
  // connection up either.
  const SessionRun bad_init = run_session({request("init", "initialize", {{"protocolVersion", 5}})}, backend);
  EXPECT_EQ(bad_init.end.kind, SessionEnd::Kind::not_set_up);
  EXPECT_EQ(bad_init.answer("init")["error"]["code"], -32602);
}

TEST(McpServer, ToolsListServesTheToolObjectsInSentOrder) {
  // This table repeats the order of the real tool list; true marks a tool that only reads. A new
  // tool has to be added here as well as in the count of 23.
  const std::pair<const char*, bool> expected[] = {
      {"idrel_list", true},     {"idrel_brief", true},     {"idrel_search", true},       {"idrel_read", true},
      {"idrel_note", false},    {"idrel_update", false},   {"idrel_write", false},       {"idrel_log", false},
      {"idrel_decide", false},  {"task_add", false},       {"task_list", true},          {"task_claim", false},
      {"task_update", false},   {"task_complete", false},  {"idrel_handoff", false},     {"idrel_create", false},
      {"idrel_history", true},  {"idrel_ingest_chat", false}, {"idrel_catch_up", true},  {"idrel_ping", true},
      {"idrel_recall", true},   {"idrel_focus", true},     {"idrel_compress", false},
  };
  McpServer server({"p1-1", std::nullopt, build_tool_list}, std::make_shared<testing::FakeSessionLibrary>());
  std::istringstream in(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
      R"("capabilities":{},"clientInfo":{"name":"c","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"ignored"}})"
      "\n");
  std::ostringstream out;
  server.serve(in, out);
  std::istringstream lines(out.str());
  std::string line, list_line;
  while (std::getline(lines, line)) {
    if (line.starts_with(R"({"jsonrpc":"2.0","id":2,)")) list_line = line;
  }
  // Declared member order survives on the wire: read it back in that order.
  const OrderedJson answer = OrderedJson::parse(list_line);
  const OrderedJson& tools = answer["result"]["tools"];
  ASSERT_EQ(tools.size(), 23u);
  // The whole list goes out in one page: the cursor is ignored and there's no pointer to a next
  // one.
  EXPECT_FALSE(answer["result"].contains("nextCursor"));
  for (size_t i = 0; i < 23; ++i) {
    const OrderedJson& t = tools[i];
    std::vector<std::string> keys;
    for (auto it = t.begin(); it != t.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "inputSchema", "annotations"}));
    EXPECT_EQ(t["name"], expected[i].first);
    EXPECT_EQ(json_compact(t["annotations"]),
              std::string(R"({"readOnlyHint":)") + (expected[i].second ? "true" : "false") +
                  R"(,"destructiveHint":false,"openWorldHint":false})");
    EXPECT_EQ(Json(t["inputSchema"]), *tool_input_schema(expected[i].first)) << expected[i].first;
    EXPECT_FALSE(t["description"].get<std::string>().empty());
  }
}

}  // namespace
}  // namespace ulvane
