/*
 * Sends tool calls made with a remote token through token_tool_call and checks which library calls
 * follow, what reply comes back and what is left for the audit log. Tokens come from the real
 * store in a temporary folder, while a fake library records each call and echoes it, so a
 * rewritten argument shows both in the record and in the reply. The saved remote.json is shared
 * state, since a create can extend a token's list, so records are read from the file rather than
 * built by hand.
 */
#include "bridge/token_tool_call.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "bridge/fake_tool_library.hpp"
#include "bridge/request_guards.hpp"
#include "bridge/token_access.hpp"
#include "bridge/token_store.hpp"
#include "core/store/library_files.hpp"
#include "support/fs_temp_dir.hpp"

namespace ulvane {
namespace {

using testing::FakeToolLibrary;
using testing::TempDir;
using testing::ToolCall;

// Members are destroyed in reverse order, so this reference to the state goes before the library
// whose callback it was given and before the folder. Keep state last.
struct Rules {
  TempDir dir;
  FakeToolLibrary library;
  std::shared_ptr<BridgeState> state;

  Rules() {
    // The folder has to exist before the state is made and before any token is saved in it.
    EXPECT_TRUE(ensure_state_dir(dir.path()));
    state = new_bridge_state(dir.path(), 47800, library.callback());
  }

  // A token saved in remote.json, as the store made it.
  TokenRecord token(std::string_view name, std::string_view scope, std::vector<std::string> idrels,
                    std::optional<bool> can_create = std::nullopt) {
    auto made = create_token(dir.path(), name, scope, can_create, idrels, std::nullopt);
    EXPECT_TRUE(made) << made.error().message;
    return stored(made->view.id);
  }
  TokenRecord stored(const std::string& id) {
    const Result<RemoteConfig> config = load_remote_config(dir.path());
    for (const TokenRecord& t : config->tokens) {
      if (t.id == id) return t;
    }
    // A function that returns a value can't use ASSERT, so a missing id is recorded as a failure
    // and the test goes on with an empty record.
    ADD_FAILURE() << "no token " << id;
    return {};
  }

  // audit_status comes from the response and audit_idrel from the entry the call fills in. A
  // refusal is audited as 403 though the HTTP status stays 200.
  struct Outcome {
    Json result;
    std::optional<std::uint16_t> audit_status;
    std::optional<std::string> audit_idrel;
  };
  Outcome call(const TokenRecord& token, ToolId tool, Json arguments) {
    AuditEntry audit = new_audit_entry(AuditSource::loopback);
    const BridgeResponse r = token_tool_call(*state, token, tool, std::move(arguments),
                                             Caller{token.name + " (remote)", "remote-" + token.id}, 7, audit);
    EXPECT_EQ(r.status, 200);
    const Json body = Json::parse(r.body);
    EXPECT_EQ(body["id"], 7);
    return {body["result"], r.audit_status, audit.idrel};
  }
};

// The lookup that turns a name into an id. One such entry in the recorded calls stands for one
// lookup.
const ToolCall kList{"idrel_list", Json{{"status", "all"}}};

Json refused(std::string_view text) { return Json{{"error", "refused"}, {"message", text}, {"ok", false}}; }

TEST(TokenToolCall, RulesOfOneCall) {
  struct Case {
    std::string name;
    std::string token;  // a key of the tokens below
    ToolId tool;
    // An object, an array read by position, or null. For token One, ["Alpha", "tasks.md"] becomes
    // idrel and path before the library sees it, while a search takes its Idrel from the second
    // place. The three entries for idrel_ping pass through unchanged.
    Json arguments;
    // Compared in order, so an empty list proves a refusal came before the library was reached. A
    // focus call goes on without project: it replaces a blank idrel and loses to a given one. With
    // neither, One fills in its single Idrel, Two is refused because the choice is open, and All
    // goes on with no arguments.
    std::vector<ToolCall> calls;
    Json structured;  // the whole structuredContent
    std::optional<std::uint16_t> audit_status;
    // The id a lookup found or a create gave. A search scoped to the token's own Idrel does no
    // lookup, so it leaves this empty.
    std::optional<std::string> audit_idrel;
  };
  const std::string ro_all = "RO all", all = "All", one = "One", two = "Two", later = "Later", no_create = "No create",
                    ro_list = "RO list";
  // The fake library's reply: the tool and the arguments it received. It has no ok member, which
  // the isError check below counts as success.
  auto echo = [](std::string_view tool, Json args) { return Json{{"args", std::move(args)}, {"tool", tool}}; };
  // Token Later lists Delta, which the library lacks. A write naming "delta" looks it up twice,
  // creates it with the list's spelling "Delta", then writes to the id "delta". Matching ignores
  // case and outer blanks: " Other " finds "other", though the refusal quotes the text as sent.
  // For a create, the existing title "Other" is refused to One, but "Fresh" matches nothing, so it
  // is created and added to that token. "Beta" is taken, so the id audited is the reply's
  // "beta-2", not "beta".
  const Case cases[] = {
      {"read-only token, write tool", ro_all, ToolId::task_add, Json{{"idrel", "alpha"}}, {},
       refused(read_only_message(ro_all, "task_add")), 403, {}},
      {"read-only token, create", ro_all, ToolId::idrel_create, Json{{"title", "x"}}, {},
       refused(read_only_message(ro_all, "idrel_create")), 403, {}},
      {"all-Idrels token: a title in other case becomes the id", all, ToolId::idrel_read,
       Json{{"idrel", "ALPHA"}, {"path", "idrel.md"}},
       {kList, {"idrel_read", Json{{"idrel", "alpha"}, {"path", "idrel.md"}}}},
       echo("idrel_read", Json{{"idrel", "alpha"}, {"path", "idrel.md"}}), {}, "alpha"},
      {"all-Idrels token: a missing Idrel goes on as named", all, ToolId::idrel_read, Json{{"idrel", "Nope"}},
       {kList, {"idrel_read", Json{{"idrel", "Nope"}}}}, echo("idrel_read", Json{{"idrel", "Nope"}}), {}, {}},
      {"off the list", one, ToolId::idrel_read, Json{{"idrel", " Other "}, {"path", "idrel.md"}}, {kList},
       refused(not_on_list_message(one, " Other ")), 403, "other"},
      {"off the list by position", one, ToolId::idrel_read, Json::array({"other", "idrel.md"}), {kList},
       refused(not_on_list_message(one, "other")), 403, "other"},
      {"on the list by position", one, ToolId::idrel_read, Json::array({"Alpha", "tasks.md"}),
       {kList, {"idrel_read", Json{{"idrel", "alpha"}, {"path", "tasks.md"}}}},
       echo("idrel_read", Json{{"idrel", "alpha"}, {"path", "tasks.md"}}), {}, "alpha"},
      {"a longer array is left to the input reading", one, ToolId::idrel_ping, Json::array({"a", "b", "c"}),
       {{"idrel_ping", Json::array({"a", "b", "c"})}}, echo("idrel_ping", Json::array({"a", "b", "c"})), {}, {}},
      {"focus without a project on a one-Idrel token", one, ToolId::idrel_focus, Json{{"prompt", "p"}},
       {kList, {"idrel_focus", Json{{"idrel", "alpha"}, {"prompt", "p"}}}},
       echo("idrel_focus", Json{{"idrel", "alpha"}, {"prompt", "p"}}), {}, "alpha"},
      {"focus without a project on a two-Idrel token", two, ToolId::idrel_focus, Json::object(), {},
       refused(focus_needs_project_message(two)), 403, {}},
      {"focus: project stands in for a blank idrel", all, ToolId::idrel_focus,
       Json{{"idrel", "  "}, {"project", "Beta"}}, {kList, {"idrel_focus", Json{{"idrel", "beta"}}}},
       echo("idrel_focus", Json{{"idrel", "beta"}}), {}, "beta"},
      {"focus: idrel wins over project", one, ToolId::idrel_focus, Json{{"idrel", "alpha"}, {"project", "Beta"}},
       {kList, {"idrel_focus", Json{{"idrel", "alpha"}}}}, echo("idrel_focus", Json{{"idrel", "alpha"}}), {}, "alpha"},
      {"focus on an all-Idrels token goes on without either", all, ToolId::idrel_focus, Json{{"project", ""}},
       {{"idrel_focus", Json::object()}}, echo("idrel_focus", Json::object()), {}, {}},
      {"a write on a listed Idrel not made yet creates it first", later, ToolId::idrel_log,
       Json{{"idrel", "delta"}, {"text", "t"}},
       {kList, kList, {"idrel_create", Json{{"title", "Delta"}}}, {"idrel_log", Json{{"idrel", "delta"}, {"text", "t"}}}},
       echo("idrel_log", Json{{"idrel", "delta"}, {"text", "t"}}), {}, "delta"},
      {"a read on it is not created yet", later, ToolId::idrel_read, Json{{"idrel", "DELTA"}}, {kList},
       Json{{"error", "not_created_yet"}, {"message", listed_not_created_message("Delta")}, {"ok", false}}, {}, {}},
      {"a write without the create right", no_create, ToolId::idrel_log, Json{{"idrel", "gamma"}}, {kList},
       refused(not_created_and_cannot_create_message("Gamma", no_create_right_message(no_create))), 403, {}},
      {"focus for a read-only token", ro_list, ToolId::idrel_focus, Json{{"project", "gamma"}}, {kList},
       refused(not_created_and_cannot_create_message("Gamma", read_only_message(ro_list, "idrel_create"))), 403, {}},
      {"search scoped to the one Idrel", one, ToolId::idrel_search, Json{{"query", "q"}},
       {{"idrel_search", Json{{"idrel", "Alpha"}, {"query", "q"}}}},
       echo("idrel_search", Json{{"idrel", "Alpha"}, {"query", "q"}}), {}, {}},
      {"search with null arguments", one, ToolId::idrel_search, nullptr, {{"idrel_search", Json{{"idrel", "Alpha"}}}},
       echo("idrel_search", Json{{"idrel", "Alpha"}}), {}, {}},
      {"search by position names its Idrel", one, ToolId::idrel_search, Json::array({"q", "beta"}), {kList},
       refused(not_on_list_message(one, "beta")), 403, "beta"},
      {"create with a title off the list", one, ToolId::idrel_create, Json{{"title", "Other"}}, {kList},
       refused(not_on_list_message(one, "Other")), 403, "other"},
      {"create without the right", no_create, ToolId::idrel_create, Json{{"title", "New"}}, {},
       refused(no_create_right_message(no_create)), 403, {}},
      {"create on an all-Idrels token", all, ToolId::idrel_create, Json{{"title", "Beta"}},
       {kList, {"idrel_create", Json{{"title", "Beta"}}}}, Json{{"idrel", "beta-2"}, {"ok", true}}, {}, "beta-2"},
      {"create extends a list-limited token", one, ToolId::idrel_create, Json{{"title", "Fresh"}},
       {kList, {"idrel_create", Json{{"title", "Fresh"}}}},
       Json{{"added_to_token", true}, {"idrel", "fresh"}, {"ok", true}}, {}, "fresh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder, library and set of tokens for each row: recorded calls start empty, and a
    // token extended by one create can't affect the next row.
    Rules r;
    const std::map<std::string, TokenRecord> tokens = {
        {ro_all, r.token(ro_all, "read-only", {})},
        {all, r.token(all, "read-write", {"*"})},
        {one, r.token(one, "read-write", {"Alpha"})},
        {two, r.token(two, "read-write", {"Alpha", "Beta"})},
        {later, r.token(later, "read-write", {"Alpha", "Delta"})},
        {no_create, r.token(no_create, "read-write", {"Alpha", "Gamma"}, false)},
        {ro_list, r.token(ro_list, "read-only", {"Gamma"})},
    };
    const Rules::Outcome o = r.call(tokens.at(c.token), c.tool, c.arguments);
    EXPECT_EQ(r.library.calls(), c.calls);
    EXPECT_EQ(o.result["structuredContent"], c.structured);
    EXPECT_EQ(o.result["isError"], c.structured.value("ok", true) == false);
    EXPECT_EQ(o.result["content"][0]["text"], json_compact(c.structured));
    EXPECT_EQ(o.audit_status, c.audit_status);
    EXPECT_EQ(o.audit_idrel, c.audit_idrel);
  }
}

TEST(TokenToolCall, ListLimitedRepliesShowOnlyListedIdrels) {
  Rules r;
  const TokenRecord two = r.token("Two", "read-write", {"Alpha", "beta"});
  const TokenRecord all = r.token("All", "read-write", {"*"});
  // The token lists "Alpha" and "beta", so the entries with those ids stay. "x" and the object
  // with id 5 name no listed Idrel and are dropped along with "other".
  r.library.extra_reply = Json{{"brief", "B"},
                               {"first_call_brief", Json{{"idrel", "other"}}},
                               {"idrels", Json::array({Json{{"id", "alpha"}}, Json{{"id", "other"}}, "x", Json{{"id", 5}},
                                                       Json{{"id", "beta"}}})},
                               {"results", Json::array({Json{{"idrel", "other"}}, Json{{"idrel", "beta"}}})},
                               {"count", 99}};
  const Json shaped = r.call(two, ToolId::idrel_brief, Json{{"idrel", "alpha"}}).result;
  EXPECT_EQ(shaped["structuredContent"]["idrels"], Json::array({Json{{"id", "alpha"}}, Json{{"id", "beta"}}}));
  EXPECT_EQ(shaped["structuredContent"]["results"], Json::array({Json{{"idrel", "beta"}}}));
  // The library said 99. One result is left after the trimming, and count follows results, not the
  // two entries left in idrels.
  EXPECT_EQ(shaped["structuredContent"]["count"], 1);
  EXPECT_FALSE(shaped["structuredContent"].contains("first_call_brief"));
  EXPECT_EQ(shaped["content"][0]["text"], "B");

  const Json whole = r.call(all, ToolId::idrel_brief, Json{{"idrel", "alpha"}}).result;
  EXPECT_EQ(whole["structuredContent"]["idrels"].size(), 5u);
  EXPECT_EQ(whole["structuredContent"]["first_call_brief"], (Json{{"idrel", "other"}}));
}

// A failed lookup must not pass for a missing Idrel: Delta is on the list, so the write would then
// go on to create it.
TEST(TokenToolCall, AFailedLookupEndsTheCallWithItsError) {
  Rules r;
  const TokenRecord later = r.token("Later", "read-write", {"Alpha", "Delta"});
  r.library.list_error = CoreError::internal("Ulvane writer stopped.");
  for (ToolId tool : {ToolId::idrel_log, ToolId::idrel_create}) {
    const Json args = tool == ToolId::idrel_create ? Json{{"title", "Delta"}} : Json{{"idrel", "Delta"}};
    const Json result = r.call(later, tool, args).result;
    EXPECT_EQ(result["structuredContent"],
              (Json{{"error", "internal"}, {"message", "Ulvane writer stopped."}, {"ok", false}}));
    EXPECT_EQ(result["isError"], true);
  }
  // Both calls use the same library, so its record grows: one lookup for each tool and nothing
  // after it.
  EXPECT_EQ(r.library.calls(), (std::vector<ToolCall>{kList, kList}));
}

TEST(TokenToolCall, TwoRequestsFindingOneListedIdrelMissingCreateItOnce) {
  Rules r;
  const TokenRecord later = r.token("Later", "read-write", {"Alpha", "Zeta"});
  // Holds a create open for 100 ms, so that the other request is likely to arrive while the Idrel
  // is still missing.
  r.library.create_delay = std::chrono::milliseconds(100);
  // Sized before the threads start: each thread writes its own element, so no lock is needed and
  // nothing is reallocated under them.
  std::vector<Json> replies(2);
  std::vector<std::thread> threads;
  for (int k = 0; k < 2; ++k) {
    threads.emplace_back([&, k] { replies[k] = r.call(later, ToolId::idrel_log, Json{{"idrel", "zeta"}}).result; });
  }
  for (std::thread& t : threads) t.join();
  int creates = 0;
  for (const ToolCall& c : r.library.calls()) creates += c.tool == "idrel_create";
  EXPECT_EQ(creates, 1);
  for (const Json& reply : replies) EXPECT_EQ(reply["structuredContent"]["args"]["idrel"], "zeta");
  // Zeta was already on the list, so creating it must not append it again, unlike the create of an
  // unlisted title.
  EXPECT_EQ(r.stored(later.id).idrels, (std::vector<std::string>{"Alpha", "Zeta"}));
}

}  // namespace
}  // namespace ulvane
