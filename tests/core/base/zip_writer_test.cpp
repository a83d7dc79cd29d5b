// The one-entry zip writer's field limits: what does not fit its fields is an error, never an archive.
#include "core/base/zip_writer.hpp"

#include <gtest/gtest.h>

namespace ulvane {
namespace {

TEST(ZipWriter, NamesThatDoNotFitAreRefused) {
  struct Case {
    std::string name;
    std::optional<std::string> error;  // none: an archive
  };
  const Case cases[] = {
      {"a.md", std::nullopt},
      {std::string(65535, 'n'), std::nullopt},
      {std::string(65536, 'n'), "the entry name is over 65535 bytes"},
      {"", "the entry has no name"},
  };
  for (const Case& c : cases) {
    auto zip = zip_one_file(c.name, "text");
    ASSERT_EQ(zip.has_value(), !c.error) << c.name.size();
    if (c.error) {
      EXPECT_EQ(zip.error(), *c.error);
      continue;
    }
    // Local header, name, data, central header, name, end record: the name is in both headers.
    EXPECT_EQ(zip->substr(0, 4), "PK\x03\x04");
    EXPECT_EQ(zip->substr(zip->size() - 22, 4), "PK\x05\x06");
    EXPECT_EQ(zip->substr(30, c.name.size()), c.name);
  }
}

}  // namespace
}  // namespace ulvane
