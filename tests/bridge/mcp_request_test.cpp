/*
 * Calls handle_mcp_request directly, without sockets, and checks the response together with its
 * audit entry. Endpoint joins a temporary folder, a recording fake library, the bridge state and a
 * config that a test may change before it posts. A request passes the admission checks first, then
 * the body is read and parsed, and after that its method is answered or its tool called. The tests
 * follow that path, then look closely at version negotiation, the exact form of ids, the caller a
 * tool sees and how tool errors are reported.
 */
#include "bridge/mcp_request.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "bridge/request_guards.hpp"
#include "bridge/token_secret.hpp"
#include "bridge/fake_tool_library.hpp"
#include "core/tools/tool_table.hpp"
#include "mcp_session/server_identity.hpp"
#include "support/fs_temp_dir.hpp"

namespace ulvane {
namespace {

namespace fs = std::filesystem;
using testing::FakeToolLibrary;
using testing::TempDir;
using testing::ToolCall;

TokenRecord token_with_secret(std::string id, std::string name, std::string_view secret, bool revoked = false) {
  TokenRecord t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.scope = "read-write";
  t.idrels = {"*"};
  t.salt = "00112233445566778899aabbccddeeff";
  // The stored hash is computed from the same secret that a test later sends as bearer, so the
  // lookup succeeds without a token file.
  t.hash = token_hash(t.salt, secret);
  t.revoked = revoked;
  return t;
}

// The callbacks in state point into library and audited. Both are declared before it and so
// outlive it, and the object must not be moved.
struct Endpoint {
  TempDir dir;
  FakeToolLibrary library;
  std::vector<AuditEntry> audited;
  std::shared_ptr<BridgeState> state;
  RemoteConfig config;

  Endpoint() {
    // Without this folder no audit log is written, and one test reads that file.
    fs::create_directories(dir / ".ulvane");
    state = new_bridge_state(dir.path(), 47800, library.callback(),
                             [this](const AuditEntry& e) { audited.push_back(e); });
    config.enabled = true;
    // The two spaces in the name are deliberate: the audit keeps them as stored, while the caller
    // passed to a tool has them reduced to one.
    config.tokens = {token_with_secret("tok-a1", "Bot  A", "ulv_good"),
                     token_with_secret("tok-r1", "Old Bot", "ulv_revoked", true)};
  }

  // The declared length is separate from the body, so a case can announce 5000 bytes and hand over
  // none.
  BridgeResponse post(std::optional<std::string> bearer, RequestBody body,
                      std::optional<std::uint64_t> declared = std::nullopt) {
    return handle_mcp_request(*state, config, new_audit_entry(AuditSource::loopback), std::chrono::steady_clock::now(),
                              declared, std::move(bearer), std::move(body));
  }
  BridgeResponse post(std::string body) { return post("ulv_good", RequestBody::bytes(std::move(body))); }
};

Json error_body(Json id, int code, std::string_view message) {
  return Json{{"error", Json{{"code", code}, {"message", message}}}, {"id", std::move(id)}, {"jsonrpc", "2.0"}};
}

Json result_body(Json id, Json result) { return Json{{"id", std::move(id)}, {"jsonrpc", "2.0"}, {"result", result}}; }

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

TEST(McpRequest, AdmissionAndMessageStepsAnswerAndAudit) {
  const HeaderList json_type{{"content-type", "application/json"}};
  const HeaderList challenge{{"content-type", "application/json"}, {"www-authenticate", "Bearer realm=\"ulvane\""}};
  const HeaderList retry{{"content-type", "application/json"}, {"retry-after", "60"}};
  std::string exactly_cap = kPing;
  // Spaces after the JSON are legal, so the padded ping still parses. A configured cap of 0 acts
  // as 1024 bytes: this text passes, and one more space gives 413.
  exactly_cap.resize(1024, ' ');
  // The cases go roughly in the order of the checks, and some break two rules to show which one
  // wins. A declared 5000 bytes without a token gives 413, not 401; an unknown secret on a paused
  // endpoint gives 401, not 503, so the pause is told just to holders of a good token.
  struct Case {
    std::string name;
    std::function<void(Endpoint&)> setup;
    std::optional<std::string> bearer;
    std::function<RequestBody()> body;
    std::optional<std::uint64_t> declared;
    std::uint16_t status;
    HeaderList headers;
    std::string body_text;  // compared as JSON unless empty
    bool audited_token;
    std::string audited_method;
  } cases[] = {
      {"off, whatever the token", [](Endpoint& e) { e.config.enabled = false; }, "ulv_good",
       [&] { return RequestBody::bytes(kPing); }, {}, 503, json_type,
       error_body(nullptr, -32002, "Ulvane remote is off.").dump(), false, ""},
      {"declared over the cap before the missing token", [](Endpoint& e) { e.config.max_body_bytes = 0; },
       std::nullopt, [&] { return RequestBody::bytes(""); }, 5000, 413, json_type,
       error_body(nullptr, -32003, "Request is over the size cap.").dump(), false, ""},
      {"no bearer", {}, std::nullopt, [&] { return RequestBody::bytes(kPing); }, {}, 401, challenge,
       error_body(nullptr, -32001, "Missing bearer token.").dump(), false, ""},
      {"unknown secret on a paused endpoint", [](Endpoint& e) { e.config.paused = true; }, "ulv_nobody",
       [&] { return RequestBody::bytes(kPing); }, {}, 401, challenge,
       error_body(nullptr, -32001, "Unknown or revoked token.").dump(), false, ""},
      {"revoked secret", {}, "ulv_revoked", [&] { return RequestBody::bytes(kPing); }, {}, 401, challenge,
       error_body(nullptr, -32001, "Unknown or revoked token.").dump(), false, ""},
      {"paused", [](Endpoint& e) { e.config.paused = true; }, "ulv_good", [&] { return RequestBody::bytes(kPing); },
       {}, 503, json_type, error_body(nullptr, -32002, "Ulvane remote is paused. Try again later.").dump(), true, ""},
      {"third in the window at rate 2",
       [](Endpoint& e) {
         e.config.rate_per_minute = 2;
         // Uses up the window of two under the token's id, the key the handler counts by, so the
         // posted request is the third.
         rate_limit_hit(e.state->rate_table, "tok-a1", 2);
         rate_limit_hit(e.state->rate_table, "tok-a1", 2);
       },
       "ulv_good", [&] { return RequestBody::bytes(kPing); }, {}, 429, retry,
       error_body(nullptr, -32004, "Too many requests; slow down.").dump(), true, ""},
      {"second in the window at rate 0",
       [](Endpoint& e) {
         e.config.rate_per_minute = 0;
         // A rate of 0 still lets one request through: this hit takes it, and the posted request
         // is refused.
         rate_limit_hit(e.state->rate_table, "tok-a1", 0);
       },
       "ulv_good", [&] { return RequestBody::bytes(kPing); }, {}, 429, retry,
       error_body(nullptr, -32004, "Too many requests; slow down.").dump(), true, ""},
      {"one byte over the cap", [](Endpoint& e) { e.config.max_body_bytes = 0; }, "ulv_good",
       [&] { return RequestBody::bytes(exactly_cap + " "); }, {}, 413, json_type,
       error_body(nullptr, -32003, "Request is over the size cap.").dump(), true, ""},
      {"exactly the cap", [](Endpoint& e) { e.config.max_body_bytes = 0; }, "ulv_good",
       [&] { return RequestBody::bytes(exactly_cap); }, {}, 200, json_type,
       result_body(1, Json::object()).dump(), true, "ping"},
      {"a stream that fails", {}, "ulv_good",
       [&] { return RequestBody::stream([](std::uint64_t) { return std::optional<std::string>(); }); }, {}, 413,
       json_type, error_body(nullptr, -32003, "Request is over the size cap.").dump(), true, ""},
      {"a stream read under the cap", {}, "ulv_good",
       [&] {
         return RequestBody::stream([&](std::uint64_t cap) {
           // The reader is told the cap, here the default of 262144 bytes, so it can stop early.
           // Returning no value, as in the case above, is answered like a body that is too large.
           EXPECT_EQ(cap, 262144u);
           return std::optional<std::string>(kPing);
         });
       },
       {}, 200, json_type, result_body(1, Json::object()).dump(), true, "ping"},
      {"broken JSON", {}, "ulv_good", [&] { return RequestBody::bytes(R"({"id":1,"method":)"); }, {}, 400, json_type,
       error_body(nullptr, -32700, "Parse error.").dump(), true, ""},
      {"a batch", {}, "ulv_good", [&] { return RequestBody::bytes("[" + kPing + "]"); }, {}, 400, json_type,
       error_body(nullptr, -32600, "Send one JSON-RPC message per request.").dump(), true, ""},
      {"a bare number", {}, "ulv_good", [&] { return RequestBody::bytes("5"); }, {}, 400, json_type,
       error_body(nullptr, -32600, "Send one JSON-RPC message per request.").dump(), true, ""},
      {"a notification", {}, "ulv_good",
       [&] { return RequestBody::bytes(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"); }, {}, 202, {},
       "", true, "notifications/initialized"},
      {"an unserved method keeps a string id", {}, "ulv_good",
       [&] { return RequestBody::bytes(R"({"id":"x","method":"logging/setLevel"})"); }, {}, 200, json_type,
       error_body("x", -32601, "Method 'logging/setLevel' is not supported.").dump(), true, "logging/setLevel"},
      {"no method at all, a null id", {}, "ulv_good", [&] { return RequestBody::bytes(R"({"id":null})"); }, {}, 200,
       json_type, error_body(nullptr, -32601, "Method '' is not supported.").dump(), true, ""},
      {"prompts/list", {}, "ulv_good", [&] { return RequestBody::bytes(R"({"id":2,"method":"prompts/list"})"); }, {},
       200, json_type, result_body(2, Json{{"prompts", Json::array()}}).dump(), true, "prompts/list"},
      {"resources/list", {}, "ulv_good", [&] { return RequestBody::bytes(R"({"id":3,"method":"resources/list"})"); },
       {}, 200, json_type, result_body(3, Json{{"resources", Json::array()}}).dump(), true, "resources/list"},
      {"a tool name in other case", {}, "ulv_good",
       [&] { return RequestBody::bytes(R"({"id":4,"method":"tools/call","params":{"name":"IDREL_PING"}})"); }, {}, 200,
       json_type, error_body(4, -32602, "Unknown tool 'IDREL_PING'.").dump(), true, "tools/call"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new endpoint for each case keeps rate counts, config changes and audit entries from
    // leaking into the next.
    Endpoint e;
    // Cases written with {} hold an empty function, which must not be called.
    if (c.setup) c.setup(e);
    const BridgeResponse r = e.post(c.bearer, c.body(), c.declared);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers, c.headers);
    if (c.body_text.empty()) {
      EXPECT_EQ(r.body, "");
    } else {
      // The parsed comparison gives a readable difference when it fails; the one after it pins the
      // exact bytes, compact and with sorted keys.
      EXPECT_EQ(Json::parse(r.body), Json::parse(c.body_text));
      EXPECT_EQ(r.body, json_compact(Json::parse(c.body_text)));
    }
    // Refused or served, a request leaves exactly one entry.
    ASSERT_EQ(e.audited.size(), 1u);
    const AuditEntry& a = e.audited[0];
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.method, c.audited_method);
    // The entry names a token once the bearer has matched a live one. The missing, unknown and
    // revoked cases stay anonymous, as do those refused before the token is looked at.
    EXPECT_EQ(a.token_id, c.audited_token ? std::optional<std::string>("tok-a1") : std::nullopt);
    EXPECT_EQ(a.device, c.audited_token ? std::optional<std::string>("Bot  A") : std::nullopt);
    // No case here may reach a tool, not even the last one: a tool name has to match in case as
    // well.
    EXPECT_TRUE(e.library.calls().empty());
  }
}

TEST(McpRequest, InitializeEchoesOnlyItsVersions) {
  // The first three versions come back as sent. An unlisted version, a number in place of a string
  // and null params all get 2025-06-18.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"protocolVersion":"2025-11-25"})", "2025-11-25"}, {R"({"protocolVersion":"2026-07-28"})", "2026-07-28"},
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"}, {R"({"protocolVersion":"2024-11-05"})", "2025-06-18"},
      {R"({"protocolVersion":20251125})", "2025-06-18"},     {"null", "2025-06-18"},
  };
  for (const auto& [params, version] : cases) {
    Endpoint e;
    const BridgeResponse r = e.post(R"({"id":1,"method":"initialize","params":)" + params + "}");
    const Json result = Json::parse(r.body)["result"];
    EXPECT_EQ(result["protocolVersion"], version) << params;
    EXPECT_EQ(result["serverInfo"], (Json{{"name", "ulvane"}, {"version", kServerVersion}}));
    EXPECT_EQ(result["capabilities"],
              (Json{{"prompts", Json::object()}, {"resources", Json::object()}, {"tools", {{"listChanged", false}}}}));
    EXPECT_EQ(result["instructions"], kServerInstructions);
  }
}

TEST(McpRequest, IdsComeBackAsSent) {
  // A number keeps its digits (read as a double, the first would come back as 1.2345678901234568e+29);
  // a string id with a lone surrogate is read like any other text.
  const std::pair<std::string, std::string> cases[] = {
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-0", "-0"},
      {"1.50", "1.50"},
      {R"("abc")", R"("abc")"},
      {R"("\u0061\udbff")", "\"a\xEF\xBF\xBD\""},
  };
  for (const auto& [sent, echoed] : cases) {
    Endpoint e;
    // Compared as text, because parsing would hide the difference: 1.50 and 1.5 are equal once
    // they are numbers.
    EXPECT_EQ(e.post(R"({"jsonrpc":"2.0","id":)" + sent + R"(,"method":"ping"})").body,
              R"({"id":)" + echoed + R"(,"jsonrpc":"2.0","result":{}})")
        << sent;
    // The same id goes through three kinds of answer, a plain result, an error and a tool result,
    // since each of them has to keep it intact.
    EXPECT_EQ(e.post(R"({"jsonrpc":"2.0","id":)" + sent + R"(,"method":"tools/call","params":{"name":"nope"}})").body,
              R"({"error":{"code":-32602,"message":"Unknown tool 'nope'."},"id":)" + echoed + R"(,"jsonrpc":"2.0"})")
        << sent;
    const std::string called =
        e.post(R"({"id":)" + sent + R"(,"method":"tools/call","params":{"name":"idrel_ping"}})").body;
    // Just the start is compared, as the rest depends on what the fake library echoes.
    EXPECT_TRUE(called.starts_with(R"({"id":)" + echoed + R"(,"jsonrpc":"2.0","result":{)")) << called;
  }
}

TEST(McpRequest, ToolsListAndACallAsTheTokensRemoteCaller) {
  Endpoint e;
  const Json tools = Json::parse(e.post(R"({"id":1,"method":"tools/list"})").body)["result"]["tools"];
  EXPECT_EQ(tools, e.state->tool_list);
  EXPECT_EQ(tools.size(), kToolCount);

  const BridgeResponse r = e.post(R"({"id":9,"method":"tools/call","params":{"name":"idrel_ping"}})");
  // The request had no arguments, and the tool receives an empty object instead of null.
  EXPECT_EQ(e.library.calls(), (std::vector<ToolCall>{{"idrel_ping", Json::object()}}));
  // The caller is built from the token: its name with the spaces reduced plus a remote mark, and
  // its id behind "remote-" as the session.
  EXPECT_EQ(e.library.callers().at(0), (Caller{"Bot A (remote)", "remote-tok-a1"}));
  const Json result = Json::parse(r.body)["result"];
  EXPECT_EQ(result["isError"], false);
  EXPECT_EQ(result["structuredContent"]["tool"], "idrel_ping");
  EXPECT_EQ(result["content"][0]["text"], json_compact(result["structuredContent"]));
  ASSERT_EQ(e.audited.size(), 2u);
  // Index 1, because the tools/list request above was audited first.
  EXPECT_EQ(e.audited[1].tool, "idrel_ping");
  EXPECT_EQ(e.audited[1].method, "tools/call");

  // The line on disk is the entry the callback heard.
  const std::string log = testing::read_file_bytes(e.dir / ".ulvane" / "remote-audit.log");
  EXPECT_EQ(log, audit_line(e.audited[0]) + audit_line(e.audited[1]));
}

TEST(McpRequest, AToolErrorIsAResultWithItsKind) {
  Endpoint e;
  // Replaces the fake library's callback in the state, so the handler gets a failing tool without
  // any change to the fixture.
  e.state->tool_call = [](const std::string&, const Json&, const Caller&) -> Result<Json> {
    return fail(CoreError::make_conflict({"idrel.md", "Goal", "now", "abc", "-a\n+b\n"}));
  };
  // The arguments are an array instead of an object, and the call still reaches the tool.
  const BridgeResponse r = e.post(R"({"id":1,"method":"tools/call","params":{"name":"idrel_read","arguments":[]}})");
  // A failing tool is not a protocol error: the answer stays 200 with a result, and isError
  // carries the failure.
  EXPECT_EQ(r.status, 200);
  const Json result = Json::parse(r.body)["result"];
  EXPECT_EQ(result["isError"], true);
  EXPECT_EQ(result["structuredContent"]["error"], "conflict");
  EXPECT_EQ(result["structuredContent"]["current_hash"], "abc");
  EXPECT_EQ(result["content"][0]["text"], json_compact(result["structuredContent"]));
  // The audit status follows the HTTP answer, so a failed tool call is logged as 200 too.
  EXPECT_EQ(e.audited.at(0).status, 200);
}

}  // namespace
}  // namespace ulvane
