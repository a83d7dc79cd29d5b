// call_tool's own rules: the order of its checks, access modes, events and their details, unknown
// and not-yet-built tools, and that no secret sent to a write tool lands anywhere.
#include <filesystem>
#include <fstream>
#include <map>
#include <type_traits>

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/base/secrets.hpp"
#include "core/base/text.hpp"
#include "core/library/history_batch.hpp"
#include "core/ops/ops_library.hpp"
#include "core/tools/record_fields.hpp"

namespace ulvane::ops_test {
namespace {

void put_bot(OpsLibrary& lib, std::string_view id, std::string_view name, std::string_view map) {
  lib.put("bots/" + std::string(id) + ".md",
          "---\nid: " + std::string(id) + "\nname: " + std::string(name) + "\nclient: " + std::string(id) +
              "\nidrels: " + std::string(map) + "\n---\nNotes:\n");
}

TEST(Dispatcher, PingUnknownToolsBadInputAndToolsNotBuilt) {
  OpsLibrary lib;
  EXPECT_EQ(json_compact(lib.ok("idrel_ping", nullptr)),
            "{\"bot\":\"Claude Code\",\"hints\":[\"Call idrel_list, then idrel_brief for the project you are on.\"],"
            "\"message\":\"Ulvane is connected. Hi, Claude Code!\",\"ok\":true}");
  EXPECT_EQ(lib.activity().back(), "{\"kind\":\"ping\",\"at\":\"2026-12-14T09:05:00+01:00\",\"bot\":\"Claude Code\","
                                   "\"idrel\":null,\"tool\":\"idrel_ping\",\"detail\":\"\"}");

  const CoreError unknown = lib.err("IDREL_LOG", {{"idrel", "x"}});
  EXPECT_EQ(unknown.kind, ErrorKind::not_found);
  EXPECT_EQ(unknown.message, "Unknown tool 'IDREL_LOG'.");
  EXPECT_EQ(lib.activity().back(), "{\"kind\":\"error\",\"at\":\"2026-12-14T09:05:00+01:00\",\"bot\":\"Claude Code\","
                                   "\"idrel\":\"x\",\"tool\":\"IDREL_LOG\",\"detail\":\"Unknown tool 'IDREL_LOG'.\"}");
  // A long unknown name goes into the event clipped to 80 characters.
  lib.err(std::string(100, 'z'), nullptr);
  EXPECT_NE(lib.activity().back().find("\"tool\":\"" + std::string(79, 'z') + "\xE2\x80\xA6\""), std::string::npos);

  const size_t events = lib.activity().size();
  const CoreError bad = lib.err("idrel_log", {{"idrel", "x"}});
  EXPECT_EQ(bad.kind, ErrorKind::invalid);
  EXPECT_EQ(bad.message, "Bad input for idrel_log: missing field `text`.");
  EXPECT_EQ(lib.activity().size(), events);  // no event for input that does not read

  // Every tool has its handler now: the last one built answers like the others.
  const CoreError compress = lib.err("idrel_compress", {{"idrel", "x"}});
  EXPECT_EQ(compress.kind, ErrorKind::not_found);
  EXPECT_EQ(compress.message, "No Idrel named 'x'. Call idrel_list to see Idrels, or idrel_create to make one.");
}

TEST(Dispatcher, EventIdrelNameIsScrubbedAndClipped) {
  OpsLibrary lib;
  lib.err("task_list", {{"idrel", "mail me at jo@example.com"}});
  EXPECT_NE(lib.activity().back().find("\"idrel\":\"mail me at [redacted: email]\""), std::string::npos)
      << lib.activity().back();
  lib.err("task_list", {{"idrel", std::string(100, 'q')}});
  EXPECT_NE(lib.activity().back().find("\"idrel\":\"" + std::string(79, 'q') + "\xE2\x80\xA6\""), std::string::npos);
  // A read records its event for subscribers only: activity.log keeps no read lines.
  lib.ok("idrel_create", {{"title", "Site"}});
  const size_t n = lib.activity().size();
  lib.ok("task_list", {{"idrel", "site"}});
  EXPECT_EQ(lib.activity().size(), n);
}

TEST(Dispatcher, AccessModes) {
  OpsLibrary lib;
  lib.ok("idrel_create", {{"title", "Web Site"}});
  put_bot(lib, "cursor", "Cursor", "{ web-site: read-only }");
  put_bot(lib, "zed", "Zed", "{ web-site: none }");
  const size_t events = lib.activity().size();

  lib.ok("idrel_read", {{"idrel", "Web Site"}, {"path", "idrel.md"}}, "Cursor");
  lib.ok("task_list", {{"idrel", "web-site"}}, "Cursor");
  struct Case {
    const char* bot;
    const char* tool;
    Json args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"Cursor", "idrel_log", {{"idrel", "Web Site"}, {"text", "x"}}, "Cursor is read-only on Idrel 'web-site'."},
      // Checked before the input is read: the missing text is never reported.
      {"Cursor", "task_add", {{"idrel", "web-site"}}, "Cursor is read-only on Idrel 'web-site'."},
      // The positional form is read first, then checked.
      {"Cursor", "idrel_log", Json::array({"Web Site", "x"}), "Cursor is read-only on Idrel 'web-site'."},
      {"Zed", "idrel_read", {{"idrel", "WEB SITE"}, {"path", "idrel.md"}}, "Zed has no access to Idrel 'web-site'."},
      {"Zed", "task_list", {{"idrel", "web-site"}}, "Zed has no access to Idrel 'web-site'."},
  };
  for (const auto& c : cases) {
    const CoreError e = lib.err(c.tool, c.args, c.bot);
    EXPECT_EQ(e.kind, ErrorKind::refused) << c.tool;
    EXPECT_EQ(e.message, c.message) << c.tool;
  }
  EXPECT_EQ(lib.activity().size(), events);  // refusals record no event
  EXPECT_EQ(lib.file("projects/web-site/log/2026-12.md").find("Cursor"), std::string::npos);

  // A search over all Idrels leaves out the ones a bot may not see.
  lib.ok("idrel_create", {{"title", "Other"}});
  lib.ok("idrel_log", {{"idrel", "web-site"}, {"text", "zebra crossing"}});
  lib.ok("idrel_log", {{"idrel", "other"}, {"text", "zebra stripes"}});
  EXPECT_EQ(lib.ok("idrel_search", {{"query", "zebra"}})["count"], 2);
  const Json zed = lib.ok("idrel_search", {{"query", "zebra"}}, "Zed");
  ASSERT_EQ(zed["count"], 1);
  EXPECT_EQ(zed["results"][0]["idrel"], "other");
}

TEST(Dispatcher, ReadOnlyLibraryLocksEveryWriteToolFirst) {
  OpsLibrary writer;
  writer.ok("idrel_create", {{"title", "Site"}});
  // A second Engine on the same folder, opened read-only as when another process holds the lock.
  auto context = std::make_shared<LibraryContext>(writer.root(), std::nullopt,
                                                  std::string("Another Ulvane holds this library."),
                                                  std::make_shared<SettableClock>(at("2026-12-14T09:05:00+01:00")));
  Engine ro(std::move(context));
  const Caller zed = caller_new("Zed");
  put_bot(writer, "zed", "Zed", "{ site: none }");
  for (const char* tool : {"idrel_log", "idrel_create", "task_claim", "idrel_compress"}) {
    auto r = call_tool(ro, tool, Json::array({1, 2}), zed);  // malformed, and Zed has no access
    ASSERT_FALSE(r) << tool;
    EXPECT_EQ(r.error().kind, ErrorKind::locked) << tool;
    EXPECT_EQ(r.error().message, "Another Ulvane holds this library.");
  }
  auto read = call_tool(ro, "idrel_read", {{"idrel", "site"}, {"path", "tasks.md"}}, caller_new("Cursor"));
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["content"], "## Open\n## Done\n");
}

// Every byte under the Library, with Git's loose objects inflated, so a secret in history shows too.
std::string everything_under(const std::filesystem::path& root) {
  std::string all;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    all += bytes;
    std::string out(1 << 20, '\0');
    uLongf size = out.size();
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                   bytes.size()) == Z_OK) {
      all.append(out.data(), size);
    }
  }
  return all;
}

TEST(Dispatcher, SecretsAreRefusedByEveryWriteToolAndStoredNowhere) {
  OpsLibrary lib;
  lib.ok("idrel_create", {{"title", "Site"}});
  lib.ok("task_add", {{"idrel", "site"}, {"title", "Fix it"}});
  const std::string key = "sk-ant-api03-" + std::string("Zx81QmW3pLr5Tn7Vb9Kd2Hg4Jf6Sa0Ye");
  const std::string fh = short_hash(lib.file("projects/site/idrel.md"));
  struct Case {
    const char* tool;
    Json args;
  };
  const std::vector<Case> cases = {
      {"idrel_log", {{"idrel", "site"}, {"text", "the key is " + key}}},
      {"idrel_log", {{"idrel", "site"}, {"text", "see refs"}, {"refs", key}}},
      {"task_add", {{"idrel", "site"}, {"title", key}}},
      {"task_add", {{"idrel", "site"}, {"title", "ok"}, {"detail", key}}},
      {"task_update", {{"idrel", "site"}, {"task_id", "1"}, {"note", key}}},
      {"task_complete", {{"idrel", "site"}, {"task_id", "1"}, {"result", key}}},
      {"idrel_update", {{"idrel", "site"}, {"path", "idrel.md"}, {"section", "Rules"}, {"content", key},
                        {"mode", "replace"}, {"base_hash", fh}}},
      {"idrel_write", {{"idrel", "site"}, {"path", "workflows/k.md"}, {"content", key}}},
      {"idrel_create", {{"title", "New " + key}}},
      {"idrel_create", {{"title", "New"}, {"goal", key}}},
      {"idrel_create", {{"title", "New"}, {"folder", "/x/" + key}}},
  };
  for (const auto& c : cases) {
    const CoreError e = lib.err(c.tool, c.args);
    EXPECT_EQ(e.kind, ErrorKind::refused) << c.tool;
    EXPECT_EQ(e.message, secret_refusal(*find_secret(key))) << c.tool;
  }
  // A key in the Idrel name reaches only the event, scrubbed.
  lib.err("task_list", {{"idrel", key}});
  // Commit the history batch so that anything written would be in the repository as well.
  ASSERT_TRUE(commit_pending(lib.engine()));
  EXPECT_EQ(everything_under(lib.root()).find("Zx81QmW3pLr5Tn7Vb9Kd2Hg4Jf6Sa0Ye"), std::string::npos);
}

// Every file under the Library but the activity log (refusals are recorded there), byte for byte.
std::map<std::string, std::string> stored_files(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || e.path().filename() == "activity.log") continue;
    std::ifstream in(e.path(), std::ios::binary);
    files[std::filesystem::relative(e.path(), root).generic_string()] =
        std::string((std::istreambuf_iterator<char>(in)), {});
  }
  return files;
}

std::vector<std::string> changed_paths(const std::map<std::string, std::string>& before,
                                       const std::map<std::string, std::string>& after) {
  std::vector<std::string> changed;
  for (const auto& [path, bytes] : after) {
    auto it = before.find(path);
    if (it == before.end() || it->second != bytes) changed.push_back(path);
  }
  for (const auto& [path, bytes] : before) {
    if (!after.contains(path)) changed.push_back(path);
  }
  return changed;
}

// The member's JSON value with the secret as its one text; null for a member that holds no text.
template <class R>
Json holding(const detail::FieldPtr<R>& ptr, const std::string& secret) {
  return std::visit(
      [&](auto p) -> Json {
        using T = std::remove_cvref_t<decltype(std::declval<R&>().*p)>;
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>> ||
                      std::is_same_v<T, std::optional<Refs>> || std::is_same_v<T, Steps>) {
          return secret;
        } else if constexpr (std::is_same_v<T, std::vector<std::string>> || std::is_same_v<T, std::vector<DecisionItem>> ||
                             std::is_same_v<T, std::vector<TaskItem>> || std::is_same_v<T, std::vector<WorkflowItem>>) {
          return Json::array({secret});
        } else if constexpr (std::is_same_v<T, ChatSummary>) {
          return Json{{"state", secret}};
        } else if constexpr (std::is_same_v<T, std::optional<std::map<std::string, std::string>>>) {
          return Json{{"g1", secret}};
        } else {
          static_assert(std::is_same_v<T, std::optional<std::uint64_t>> || std::is_same_v<T, std::optional<std::int64_t>>,
                        "a new kind of member: say here how it carries a text");
          return nullptr;
        }
      },
      ptr);
}

const std::string kGitHubToken = "ghp_" + std::string("Zx81QmW3pLr5Tn7Vb9Kd2Hg4Jf6Sa0YeQq");
// Secret shapes for the table below: a vendor token, our own tags put in front of a value (they hide
// nothing), a URL password and a random run.
const std::vector<std::string> kSecretShapes = {
    "deploy-" + kGitHubToken,
    "DB_PASSWORD=[redacted: key]SuperSecret123",
    "password: [redacted: email]hunter2hunter2",
    "api_key=[redacted: token]Zq8vN2kLm4Rt7Wx",
    "see https://admin:Hunter2Pass@db.example.com/",
    "blob aB3dE5gH7jK9mN1pQ2sT4vW6yZ8bC0fGxR",
};
// What each shape leaves in any byte it reaches.
const std::vector<std::string> kSecretMarks = {"Zx81QmW3pLr5Tn7Vb9Kd2Hg4Jf6Sa0YeQq", "SuperSecret123", "hunter2hunter2",
                                               "Zq8vN2kLm4Rt7Wx", "Hunter2Pass", "aB3dE5gH7jK9mN1pQ2sT4vW6yZ8bC0fGxR"};

// Every text member of every write tool, taken from the member tables the input is read by (so a
// member added there is tried here as well), with every shape: refused with the secrets refusal, and
// no file, journal record, index row or history commit is written.
TEST(Dispatcher, EveryTextOfEveryWriteToolIsHeldToTheDetector) {
  OpsLibrary lib;
  lib.ok("idrel_create", {{"title", "Site"}});
  lib.ok("task_add", {{"idrel", "site"}, {"title", "Fix it"}});
  lib.ok("task_claim", {{"idrel", "site"}, {"task_id", "1"}});
  ASSERT_TRUE(commit_pending(lib.engine()));
  const std::string fh = short_hash(lib.file("projects/site/idrel.md"));
  // One call per write tool that goes through as it stands.
  const std::map<std::string_view, Json> sound = {
      {"idrel_note", {{"idrel", "site"}, {"text", "a note"}, {"hint", "state"}}},
      {"idrel_update", {{"idrel", "site"}, {"path", "idrel.md"}, {"section", "Rules"}, {"content", "x"},
                        {"mode", "replace"}, {"base_hash", fh}}},
      {"idrel_write", {{"idrel", "site"}, {"path", "workflows/k.md"}, {"content", "# K\n"}, {"base_hash", fh}}},
      {"idrel_log", {{"idrel", "site"}, {"text", "did it"}, {"kind", "did"}, {"refs", "T-001"}}},
      {"idrel_decide", {{"idrel", "site"}, {"title", "T"}, {"decision", "D"}, {"why", "W"}, {"supersedes", "D-001"}}},
      {"task_add", {{"idrel", "site"}, {"title", "New"}, {"detail", "d"}, {"priority", "p2"}}},
      {"task_claim", {{"idrel", "site"}, {"task_id", "1"}}},
      {"task_update", {{"idrel", "site"}, {"task_id", "1"}, {"note", "n"}}},
      {"task_complete", {{"idrel", "site"}, {"task_id", "1"}, {"result", "r"}}},
      {"idrel_handoff", {{"idrel", "site"}, {"summary", "s"}, {"next_steps", {"n"}}, {"session_id", "s1"}}},
      {"idrel_create", {{"title", "Other"}, {"goal", "g"}, {"folder", "/tmp/x"}}},
      {"idrel_ingest_chat", {{"idrel", "site"}, {"summary", {{"state", "s"}}}, {"source", "x"}, {"title", "t"}}},
      {"idrel_compress", {{"idrel", "site"}, {"action", "propose"}, {"plan_id", "p"}, {"summaries", {{"g1", "s"}}},
                          {"roll_id", "R-1"}}},
  };
  const auto before = stored_files(lib.root());
  std::size_t tried = 0;
  auto try_tool = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
    using R = std::variant_alternative_t<I, ToolInput>;
    const std::string_view tool = TOOLS[I].name;
    if (!TOOLS[I].writes) return;
    ASSERT_TRUE(sound.contains(tool)) << tool;
    for (const auto& field : detail::RecordInfo<R>::fields) {
      // The chat ingest files these scrubbed (below).
      if (tool == "idrel_ingest_chat" && field.name != "idrel") continue;
      for (const std::string& shape : kSecretShapes) {
        Json value = holding<R>(field.ptr, shape);
        if (value.is_null()) continue;
        Json args = sound.at(tool);
        args[std::string(field.name)] = std::move(value);
        SCOPED_TRACE(std::string(tool) + "." + std::string(field.name) + " = " + shape);
        const CoreError e = lib.err(tool, args);
        EXPECT_EQ(e.kind, ErrorKind::refused);
        EXPECT_EQ(e.message, secret_refusal(*find_secret(shape)));
        ++tried;
      }
    }
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (try_tool(std::integral_constant<std::size_t, I>{}), ...);
  }(std::make_index_sequence<kToolCount>{});
  EXPECT_GT(tried, 0u);
  ASSERT_TRUE(commit_pending(lib.engine()));
  EXPECT_EQ(changed_paths(before, stored_files(lib.root())), std::vector<std::string>{});
  const std::string all = everything_under(lib.root());
  for (const std::string& mark : kSecretMarks) EXPECT_EQ(all.find(mark), std::string::npos) << mark;
}

// The chat ingest files its summary, title and source scrubbed instead of refusing them.
TEST(Dispatcher, ChatIngestScrubsWhatItFiles) {
  OpsLibrary lib;
  lib.ok("idrel_create", {{"title", "Site"}});
  const std::vector<std::string>& items = kSecretShapes;
  lib.ok("idrel_ingest_chat", {{"idrel", "site"},
                               {"summary", {{"state", "Where we are:\n" + kSecretShapes[1]}, {"log", items}, {"questions", items}}},
                               {"source", kSecretShapes[2]},
                               {"title", kSecretShapes[3]}});
  ASSERT_TRUE(commit_pending(lib.engine()));
  const std::string all = everything_under(lib.root());
  for (const std::string& mark : kSecretMarks) EXPECT_EQ(all.find(mark), std::string::npos) << mark;
}

// A secret in the bot's name is redacted from the name, and the call goes on: it reaches no record,
// file name, log line or history author.
TEST(Dispatcher, SecretInTheBotNameIsRedactedAndTheCallGoesOn) {
  OpsLibrary lib;
  lib.ok("idrel_create", {{"title", "Site"}});
  const std::string bot = "Deploy " + kGitHubToken;
  lib.ok("idrel_log", {{"idrel", "site"}, {"text", "did it"}}, bot);
  EXPECT_EQ(lib.ok("idrel_ping", nullptr, bot)["bot"], "Deploy [redacted: token]");
  EXPECT_EQ(lib.file("bots/deploy-redacted-token.md").rfind("---\nid: deploy-redacted-token\nname: Deploy [redacted: token]\n", 0),
            0u);
  ASSERT_TRUE(commit_pending(lib.engine()));
  EXPECT_EQ(everything_under(lib.root()).find(kSecretMarks[0]), std::string::npos);
}

}  // namespace
}  // namespace ulvane::ops_test
