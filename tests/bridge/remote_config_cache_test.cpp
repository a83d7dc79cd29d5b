/*
 * Checks that a RemoteConfigCache reuses its result while the settings file is unchanged, yet
 * misses no edit. The table's cases create a library with one token, read once to fill the cache,
 * edit the file and read again. Some edits keep the inode, size and modification time, so those
 * three alone can't tell the cache whether the file changed.
 */
#include "bridge/remote_config_cache.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "bridge/token_secret.hpp"
#include "bridge/token_store.hpp"
#include "support/fs_temp_dir.hpp"

namespace ulvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file_bytes;
using testing::TempDir;

fs::path config_file(const fs::path& library) { return library / ".ulvane" / "remote.json"; }

// Rewrites the file in place (same inode) and puts its modification time back, as an editor saving
// twice within one tick of the file clock would leave it.
void rewrite_in_place(const fs::path& file, const std::string& bytes) {
  const auto when = fs::last_write_time(file);
  // Opening for input and output keeps the old bytes, so text shorter than the file leaves the old
  // tail behind it. The temporary stream closes at the end of this statement; a later close could
  // flush then and move the modification time just put back.
  std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out) << bytes;
  fs::last_write_time(file, when);
}

void replace_first(std::string& text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  // A failed ASSERT leaves just this helper, so the caller goes on with the text unchanged.
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

TEST(RemoteConfigCache, EveryEditCountsAtTheNextRead) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& library, const std::string& id)> edit;
    bool enabled;
    bool token_found;
  } cases[] = {
      {"unchanged", [](const fs::path&, const std::string&) {}, true, true},
      {"revoked by the store", [](const fs::path& lib, const std::string& id) { ASSERT_TRUE(revoke_token(lib, id)); },
       true, false},
      {"rotated by the store", [](const fs::path& lib, const std::string& id) { ASSERT_TRUE(rotate_token(lib, id)); },
       true, false},
      {"revoked in place, same size and time",
       [](const fs::path& lib, const std::string&) {
         std::string text = read_file_bytes(config_file(lib));
         const std::size_t size = text.size();
         // The extra space makes up for true being one letter shorter than false; the enabled edit
         // below drops a space for the opposite reason.
         replace_first(text, "\"revoked\": false", "\"revoked\":  true");
         ASSERT_EQ(text.size(), size);
         rewrite_in_place(config_file(lib), text);
       },
       true, false},
      {"turned off in place, same size and time",
       [](const fs::path& lib, const std::string&) {
         std::string text = read_file_bytes(config_file(lib));
         replace_first(text, "\"enabled\": true", "\"enabled\":false");
         rewrite_in_place(config_file(lib), text);
       },
       false, true},
      {"removed", [](const fs::path& lib, const std::string&) { fs::remove(config_file(lib)); }, false, false},
      {"made invalid",
       [](const fs::path& lib, const std::string&) {
         std::string text = read_file_bytes(config_file(lib));
         // The last byte is the closing brace, so the size stays the same while the JSON is left
         // unfinished.
         text.back() = ' ';
         rewrite_in_place(config_file(lib), text);
       },
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(set_remote_enabled(dir.path(), true));
    auto issued = create_token(dir.path(), "Bot", "read-write", std::nullopt, {}, std::nullopt);
    ASSERT_TRUE(issued);
    RemoteConfigCache cache;
    const auto before = cache.read(dir.path());
    ASSERT_TRUE(before->enabled);
    ASSERT_TRUE(find_token_by_secret(*before, issued->secret));

    c.edit(dir.path(), issued->view.id);
    const auto after = cache.read(dir.path());
    EXPECT_EQ(after->enabled, c.enabled);
    EXPECT_EQ(find_token_by_secret(*after, issued->secret).has_value(), c.token_found);
    // The cached answer must match a direct read, also when the file is gone or invalid and both
    // give defaults.
    EXPECT_EQ(*after, remote_config_or_default(dir.path()));
  }
}

TEST(RemoteConfigCache, AnUnchangedFileIsParsedOnceAndAMendedOneAgain) {
  TempDir dir;
  ASSERT_TRUE(set_remote_enabled(dir.path(), true));
  RemoteConfigCache cache;
  const auto first = cache.read(dir.path());
  EXPECT_EQ(cache.read(dir.path()), first);

  const std::string good = read_file_bytes(config_file(dir.path()));
  rewrite_in_place(config_file(dir.path()), "{\"enabled\": tru}");
  EXPECT_EQ(*cache.read(dir.path()), RemoteConfig{});
  // A failed parse must not stick: once the good bytes are back, the next read has to see them.
  dir.write(".ulvane/remote.json", good);
  const auto mended = cache.read(dir.path());
  EXPECT_TRUE(mended->enabled);
  EXPECT_EQ(cache.read(dir.path()), mended);
}

}  // namespace
}  // namespace ulvane
