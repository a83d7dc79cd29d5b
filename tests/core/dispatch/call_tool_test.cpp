// call_tool's own rules: the order of its checks, access modes, events and their details, unknown
// and not-yet-built tools, and that no secret sent to a write tool lands anywhere.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/base/secrets.hpp"
#include "core/base/text.hpp"
#include "core/library/history_batch.hpp"
#include "core/ops/ops_library.hpp"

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

}  // namespace
}  // namespace ulvane::ops_test
