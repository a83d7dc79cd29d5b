/*
 * Checks the connect log on disk: how a record is written, how a damaged log is read back, and how
 * records are matched to a config file whatever the letter case of its path. The fixed clock makes
 * the written time predictable.
 */
#include "connect/connect_log.hpp"

#include <gtest/gtest.h>

#include "connect_fixture.hpp"
#include "core/formats/library_layout.hpp"

namespace ulvane::connect {
namespace {

using testing_support::ProfileFixture;

TEST(ConnectLog, AppendsSortedCompactLinesWithTime) {
  ProfileFixture f;
  // The fixture doesn't create this directory, so the append has to.
  const fs::path lib = f.dir / "NewLibrary";
  ASSERT_TRUE(append_connect_log(lib, Json{{"target", "cursor"}, {"action", "connect"}, {"at", "old"}}, f.clock));
  const std::string text = ProfileFixture::read(connect_log_path(lib));
  EXPECT_EQ(text, "{\"action\":\"connect\",\"at\":\"" + rfc3339(f.clock.now()) + "\",\"target\":\"cursor\"}\n");
}

TEST(ConnectLog, ReadSkipsDamagedLinesAndFindsTheLastRecord) {
  ProfileFixture f;
  const fs::path lib = f.target.library;
  ProfileFixture::write(connect_log_path(lib),
                        "{\"action\":\"connect\",\"file\":\"c:\\\\x\\\\mcp.json\",\"post_hash\":\"h1\"}\r\n"
                        "not json\n\n[1] 2\n"
                        "{\"action\":\"connect\",\"file\":\"C:\\\\X\\\\MCP.JSON\",\"post_hash\":\"h2\"}");
  const auto records = read_connect_log(lib);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(last_connect_record(lib, "c:\\x\\mcp.json")->at("post_hash"), "h2");
  EXPECT_TRUE(produced_by_connect(records, "C:\\x\\Mcp.json", "h1"));
  EXPECT_FALSE(produced_by_connect(records, "C:\\x\\Mcp.json", "h3"));
  ASSERT_TRUE(append_connect_log(lib, Json{{"action", "undo"}, {"file", "c:\\x\\mcp.json"}}, f.clock));
  // The log above ends without a newline, so the undo record must start a line of its own. Glued
  // to the h2 record it would not parse, both would be skipped, and the h1 connect would turn up
  // here.
  EXPECT_FALSE(last_connect_record(lib, "c:\\x\\mcp.json"));
  EXPECT_TRUE(read_connect_log(f.dir / "no-library").empty());
}

}  // namespace
}  // namespace ulvane::connect
