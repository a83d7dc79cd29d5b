/*
 * Checks what a bridge request must pass and what it gets back: host filtering, bearer token
 * parsing, rate windows per key, JSON-RPC bodies and header lookup. The tests call the functions
 * directly on hand-built values, with no server involved. Only the rate test carries state between
 * steps, in a table driven by a clock it moves by hand.
 */
#include "bridge/request_guards.hpp"

#include <gtest/gtest.h>

namespace ulvane {
namespace {

using namespace std::chrono_literals;

TEST(RequestGuards, HostAllowed) {
  RemoteConfig config;
  // Padding and capitals in the entry don't matter, and a listed host passes without a port even
  // when the port is 47800. The loopback names need the matching port, except on port 80, where
  // the bare name is enough.
  config.allowed_hosts = {"  My.Host.Example  "};
  struct Case {
    std::uint16_t port;
    std::optional<std::string> host;
    bool allowed;
  } cases[] = {
      {47800, "LOCALHOST:47800", true},
      {47800, "  127.0.0.1:47800 ", true},
      {47800, "localhost", false},
      {47800, "127.0.0.1:80", false},
      {47800, "[::1]:47800", false},
      {47800, "localhost.:47800", false},
      {47800, "localhost:47800\x80", false},
      {47800, std::nullopt, false},
      {80, "localhost", true},
      {80, "127.0.0.1", true},
      {47800, "my.host.example", true},
      {47800, " MY.HOST.EXAMPLE\t", true},
      {47800, "other.example", false},
  };
  for (const Case& c : cases) {
    HeaderList headers{{"accept", "*/*"}};
    if (c.host) headers.emplace_back("Host", *c.host);
    headers.emplace_back("host", "localhost:47800");  // only the first host header counts
    // A case without a host drops the filler too, so only "accept" is left and the missing header
    // is what gets refused.
    if (!c.host) headers.pop_back();
    EXPECT_EQ(host_allowed(config, c.port, headers), c.allowed) << c.port << " " << c.host.value_or("none");
  }
}

// The scheme may be "Bearer" or "bearer" but not all capitals, and a space must follow it, not a
// tab. Blanks after the token are cut; if nothing else is left, there is no token.
TEST(RequestGuards, BearerToken) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> token;
  } cases[] = {
      {"Bearer ulv_abc", "ulv_abc"}, {"bearer ulv_abc   ", "ulv_abc"}, {"Bearer  \t ", std::nullopt},
      {"Bearer", std::nullopt},      {"BEARER ulv_abc", std::nullopt}, {"Basic dXNlcg==", std::nullopt},
      {"Bearer\tulv_abc", std::nullopt}, {"Bearerulv_abc", std::nullopt}, {std::nullopt, std::nullopt},
      {"Bearer x", "x"},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> v;
    if (c.value) v = *c.value;
    EXPECT_EQ(bearer_token(v), c.token) << c.value.value_or("none");
  }
}

TEST(RequestGuards, RateWindowOnAFakeClock) {
  std::chrono::steady_clock::time_point now{};
  // The table reads now by reference, so each += below moves its time without sleeping.
  RateTable table([&] { return now; });
  for (int i = 1; i <= 60; ++i) EXPECT_TRUE(rate_limit_hit(table, "tok-a", 60)) << i;
  EXPECT_FALSE(rate_limit_hit(table, "tok-a", 60));
  now += 30s;
  EXPECT_FALSE(rate_limit_hit(table, "tok-a", 60));  // refused hits still count, the window stays
  EXPECT_TRUE(rate_limit_hit(table, "tok-b", 60));    // keys have their own windows
  now += 30s;                                        // 60 s after the window began
  EXPECT_TRUE(rate_limit_hit(table, "tok-a", 60));
  for (int i = 2; i <= 60; ++i) EXPECT_TRUE(rate_limit_hit(table, "tok-a", 60)) << i;
  EXPECT_FALSE(rate_limit_hit(table, "tok-a", 60));

  // Even with a limit of 0, the hit that opens a window passes. This window opens at 60 s on the
  // fake clock, so the hit at 119 s is refused and the one at 120 s opens the next.
  EXPECT_TRUE(rate_limit_hit(table, "zero", 0));
  now += 59s;
  EXPECT_FALSE(rate_limit_hit(table, "zero", 0));
  now += 1s;
  EXPECT_TRUE(rate_limit_hit(table, "zero", 0));
}

TEST(RequestGuards, AnswersAreCompactSortedAndChallengeOnlyOn401) {
  const BridgeResponse ok = rpc_result_response(7, Json{{"b", 1}, {"a", 2}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"id":7,"jsonrpc":"2.0","result":{"a":2,"b":1}})");
  EXPECT_EQ(ok.headers, (HeaderList{{"content-type", "application/json"}}));

  for (std::uint16_t status : {401, 403, 413, 429, 503}) {
    const BridgeResponse r = rpc_error_response(status, nullptr, -32001, "Missing bearer token.");
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.body, R"({"error":{"code":-32001,"message":"Missing bearer token."},"id":null,"jsonrpc":"2.0"})");
    EXPECT_EQ(first_header(r.headers, "www-authenticate").has_value(), status == 401) << status;
    if (status == 401) {
      EXPECT_EQ(*first_header(r.headers, "www-authenticate"), "Bearer realm=\"ulvane\"");
    }
  }

  // A tool failure is still HTTP 200, marked by isError. Its text is JSON inside a JSON string,
  // hence the second parse before comparing it with structuredContent.
  const BridgeResponse tool = tool_error_response("x", "refused", "No \"way\".");
  EXPECT_EQ(tool.status, 200);
  const Json body = Json::parse(tool.body);
  const Json& result = body["result"];
  EXPECT_EQ(result["isError"], true);
  EXPECT_EQ(Json::parse(result["content"][0]["text"].get<std::string>()), result["structuredContent"]);
  EXPECT_EQ(result["content"][0]["text"], R"({"error":"refused","message":"No \"way\".","ok":false})");
  EXPECT_FALSE(tool.audit_status.has_value());
}

TEST(RequestGuards, HeaderPair) {
  const HeaderList h{{"Content-Type", "application/json"}, {"retry-after", "60"}, {"x-bad", "a\x01"}};
  EXPECT_EQ(header_pair(h, "content-type"), std::make_pair(std::string("content-type"), std::string("application/json")));
  EXPECT_EQ(header_pair(h, "retry-after")->second, "60");
  // A value holding a control byte gives the same empty result as a missing header.
  EXPECT_FALSE(header_pair(h, "x-bad"));
  EXPECT_FALSE(header_pair(h, "www-authenticate"));
}

}  // namespace
}  // namespace ulvane
