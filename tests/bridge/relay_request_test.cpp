/*
 * Takes relay requests from their JSON text to the answer frame. The first tests check the parser,
 * the frame writer and the outbox on their own. The rest build a Relayed library, hand a request
 * to relay_request_task and look at what is left in a RelayOutbox. They also pin the order of
 * checks, with the origin judged before the remote-off answer and the size cap before the token,
 * and they expect refused requests to be audited like answered ones.
 */
#include "bridge/relay_request.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "bridge/fake_tool_library.hpp"
#include "bridge/remote_config.hpp"
#include "bridge/token_store.hpp"
#include "core/formats/library_layout.hpp"
#include "platform/file_read.hpp"
#include "support/fs_temp_dir.hpp"

namespace ulvane {
namespace {

using testing::FakeToolLibrary;
using testing::TempDir;

TEST(RelayRequest, Parses) {
  const std::optional<RelayRequest> r =
      parse_relay_request(R"({"t":"req","id":"r-1","auth":"Bearer x","origin":"https://a","body":"{}","extra":1})");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (RelayRequest{"r-1", "Bearer x", "https://a", "{}"}));

  // Wrong types in these fields don't refuse the request the way a numeric id does. The null auth
  // and the numeric origin become nullopt, the numeric body becomes an empty string, and an empty
  // id is accepted.
  const std::optional<RelayRequest> bare = parse_relay_request(R"({"t":"req","id":"","auth":null,"origin":5,"body":7})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, (RelayRequest{"", std::nullopt, std::nullopt, ""}));

  const std::optional<RelayRequest> escaped = parse_relay_request(R"({"t":"req","id":"\u00e9 \"q\"","body":" x "})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->id, "\xC3\xA9 \"q\"");
  EXPECT_EQ(escaped->body, " x ");
}

TEST(RelayRequest, NotRequests) {
  // Apart from its depth this is a valid request: the 130 nested arrays sit under an unknown key,
  // which would otherwise be ignored. Nesting alone must get it refused.
  std::string deep = R"({"t":"req","id":"d","x":)";
  for (int i = 0; i < 130; ++i) deep += "[";
  for (int i = 0; i < 130; ++i) deep += "]";
  deep += "}";
  const char* cases[] = {
      R"({"t":"REQ","id":"1"})",
      R"({"t":"req","id":1})",
      R"({"t":"req"})",
      R"({"id":"1"})",
      R"(["t","req"])",
      "pong ",
      "PONG",
      "not json",
      "",
  };
  for (const char* c : cases) EXPECT_FALSE(parse_relay_request(c)) << c;
  EXPECT_FALSE(parse_relay_request(deep));
}

TEST(RelayRequest, AnswerFrameText) {
  // Two of the four headers must not reach the frame: x-other because of its name, and retry-after
  // because its value holds a control byte, as a retry-after of 60 does pass in the rate limit
  // test. The byte FF is not valid UTF-8, so the body gets the replacement character in its place.
  BridgeResponse r{401,
                   {{"www-authenticate", "Bearer realm=\"ulvane\""},
                    {"content-type", "application/json"},
                    {"x-other", "1"},
                    {"retry-after", "6\x01"}},
                   "{\"a\":\"\xff\"}",
                   std::nullopt};
  EXPECT_EQ(relay_response_text("id\"1", r),
            R"({"body":"{\"a\":\"�\"}","headers":{"content-type":"application/json","www-authenticate":"Bearer realm=\"ulvane\""},"id":"id\"1","status":401,"t":"res"})");
  EXPECT_EQ(relay_response_text("", BridgeResponse{202, {}, {}, std::nullopt}),
            R"({"body":"","headers":{},"id":"","status":202,"t":"res"})");
}

TEST(RelayOutbox, DropsEverythingOnceClosed) {
  // The wake callback runs when a push finds the queue empty, so a and b together cost one wake.
  // Once take has emptied the queue, c wakes again. Closing discards the queued c and turns the
  // push of d into a no-op without a wake.
  int wakes = 0;
  RelayOutbox box([&] { ++wakes; });
  box.push("a");
  box.push("b");
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(box.take(), (std::deque<std::string>{"a", "b"}));
  box.push("c");
  EXPECT_EQ(wakes, 2);
  box.close();
  box.push("d");
  EXPECT_EQ(wakes, 2);
  EXPECT_TRUE(box.take().empty());
}

// A Library on disk with remote access as the test sets it and one token, run through a state over a
// stand-in tool library; each request's answer frame is read back from the outbox.
struct Relayed {
  TempDir dir;
  FakeToolLibrary library;
  std::vector<AuditEntry> audited;
  std::shared_ptr<BridgeState> state;
  std::string secret;

  // The token is created before the config is loaded, so saving the changed settings keeps it in
  // the file. The audit callback captures this, so a Relayed must stay at one address while its
  // state is in use.
  explicit Relayed(bool enabled = true, std::vector<std::string> origins = {}) {
    EXPECT_TRUE(set_remote_enabled(dir.path(), true));
    secret = create_token(dir.path(), "Cloud", "read-write", std::nullopt, {}, std::nullopt)->secret;
    RemoteConfig config = *load_remote_config(dir.path());
    config.enabled = enabled;
    config.allowed_origins = std::move(origins);
    EXPECT_TRUE(save_remote_config(dir.path(), config));
    state = new_bridge_state(dir.path(), 47800, library.callback(), [this](const AuditEntry& e) { audited.push_back(e); });
  }

  // Each call gets its own outbox, so the frame taken belongs to this request. The task must have
  // pushed its answer by the time it returns.
  Json run(RelayRequest request) {
    auto box = std::make_shared<RelayOutbox>(nullptr);
    relay_request_task(state, box, std::move(request));
    std::deque<std::string> out = box->take();
    EXPECT_EQ(out.size(), 1u);
    return out.empty() ? Json() : Json::parse(out.front());
  }
  RelayRequest request(std::string body, std::optional<std::string> origin = std::nullopt) {
    return RelayRequest{"r-7", "Bearer " + secret, std::move(origin), std::move(body)};
  }
};

Json error_of(const Json& frame) { return Json::parse(frame["body"].get<std::string>())["error"]; }

TEST(RelayRequestTask, OriginChecks) {
  // The origin is trimmed and compared without regard to case, but otherwise exactly, so a
  // trailing slash makes it differ. An absent origin passes even with an empty list, whereas an
  // empty one must be listed: two spaces trim to nothing and match the listed empty string.
  const struct {
    std::vector<std::string> allowed;
    std::optional<std::string> origin;
    bool enabled;
    int status;
  } cases[] = {
      {{}, std::nullopt, true, 200},
      {{}, "https://a.example", true, 403},
      {{"https://A.example"}, "  https://a.EXAMPLE\t", true, 200},
      {{"https://a.example"}, "https://a.example/", true, 403},
      {{"https://a.example"}, "", true, 403},
      {{""}, "  ", true, 200},
      {{}, "https://a.example", false, 403},  // before the remote-off answer
      {{}, std::nullopt, false, 503},
  };
  for (const auto& c : cases) {
    Relayed r(c.enabled, c.allowed);
    const Json frame = r.run(r.request(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", c.origin));
    EXPECT_EQ(frame["status"], c.status) << c.origin.value_or("(none)");
    EXPECT_EQ(frame["id"], "r-7");
    ASSERT_EQ(r.audited.size(), 1u);
    EXPECT_EQ(r.audited[0].source, AuditSource::relay);
    EXPECT_EQ(r.audited[0].status, c.status);
    // The request carried a valid token and a ping, yet the entry names neither, because the
    // origin is refused before they are taken into account.
    if (c.status == 403) {
      EXPECT_EQ(error_of(frame)["message"], "Origin not allowed.");
      EXPECT_EQ(r.audited[0].method, "");
      EXPECT_FALSE(r.audited[0].token_id);
    }
  }
}

TEST(RelayRequestTask, Answers) {
  Relayed r;
  const Json ok = r.run(r.request(R"({"jsonrpc":"2.0","id":"x","method":"ping"})"));
  EXPECT_EQ(ok["status"], 200);
  EXPECT_EQ(ok["headers"], (Json{{"content-type", "application/json"}}));
  EXPECT_EQ(ok["body"], R"({"id":"x","jsonrpc":"2.0","result":{}})");

  const Json note = r.run(r.request(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
  EXPECT_EQ(note["status"], 202);
  EXPECT_EQ(note["headers"], Json::object());
  EXPECT_EQ(note["body"], "");

  for (const char* auth : {"", "BEARER x", "Bearer "}) {
    RelayRequest req = r.request(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    req.auth = auth;
    const Json denied = r.run(req);
    EXPECT_EQ(denied["status"], 401) << auth;
    EXPECT_EQ(denied["headers"],
              (Json{{"content-type", "application/json"}, {"www-authenticate", "Bearer realm=\"ulvane\""}}));
    EXPECT_EQ(error_of(denied)["message"], "Missing bearer token.");
  }
  RelayRequest no_auth = r.request("{}");
  no_auth.auth.reset();
  EXPECT_EQ(r.run(no_auth)["status"], 401);

  const Json empty = r.run(r.request(""));
  EXPECT_EQ(empty["status"], 400);
  EXPECT_EQ(error_of(empty)["message"], "Parse error.");

  for (const AuditEntry& e : r.audited) EXPECT_EQ(e.source, AuditSource::relay);
  EXPECT_EQ(r.audited[0].token_id, r.audited[1].token_id);
  EXPECT_TRUE(r.audited[0].token_id);
}

TEST(RelayRequestTask, SizeCapAndRateLimit) {
  Relayed r;
  RemoteConfig config = *load_remote_config(r.dir.path());
  config.max_body_bytes = 10;  // counts as 1024
  config.rate_per_minute = 1;
  ASSERT_TRUE(save_remote_config(r.dir.path(), config));
  // One byte over the 1024 floor. Without auth the answer is still 413 and not 401, so size is
  // judged before the token. This request also leaves the allowance of one per minute unspent: the
  // first ping below gets 200 and the second 429.
  RelayRequest big = r.request(std::string(1025, ' '));
  big.auth.reset();
  const Json over = r.run(big);
  EXPECT_EQ(over["status"], 413);
  EXPECT_EQ(error_of(over)["message"], "Request is over the size cap.");

  EXPECT_EQ(r.run(r.request(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"))["status"], 200);
  const Json limited = r.run(r.request(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"));
  EXPECT_EQ(limited["status"], 429);
  EXPECT_EQ(limited["headers"], (Json{{"content-type", "application/json"}, {"retry-after", "60"}}));
}

TEST(RelayRequestTask, InvalidSettingsAnswerRemoteOff) {
  Relayed r;
  // The state was built while the file was valid, so the settings must be read again for this
  // request. The refusal has to reach both the audit callback and the log file.
  std::ofstream(remote_config_path(r.dir.path()), std::ios::trunc) << "{ broken";
  const Json frame = r.run(r.request(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"));
  EXPECT_EQ(frame["status"], 503);
  EXPECT_EQ(error_of(frame)["message"], "Ulvane remote is off.");
  ASSERT_EQ(r.audited.size(), 1u);
  EXPECT_EQ(r.audited[0].source, AuditSource::relay);
  const std::string log = *platform::read_file_bytes(remote_audit_path(r.dir.path()));
  EXPECT_NE(log.find("\"source\":\"relay\""), std::string::npos);
}

TEST(RelayRequestTask, ClosedOutboxDropsTheAnswerAfterTheCall) {
  Relayed r;
  auto box = std::make_shared<RelayOutbox>(nullptr);
  // Closed before the task starts, yet the tool must still run and be audited; just the answer is
  // lost.
  box->close();
  relay_request_task(r.state, box,
                     r.request(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"idrel_log",)"
                               R"("arguments":{"idrel":"alpha","text":"x"}}})"));
  EXPECT_TRUE(box->take().empty());
  ASSERT_EQ(r.library.calls().size(), 2u);  // the look-up, then the write itself
  EXPECT_EQ(r.library.calls()[1].tool, "idrel_log");
  ASSERT_EQ(r.audited.size(), 1u);
  EXPECT_EQ(r.audited[0].tool, "idrel_log");
}

}  // namespace
}  // namespace ulvane
