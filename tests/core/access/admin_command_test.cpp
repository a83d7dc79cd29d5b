// The command table: how each command reads its arguments, which commands write, and that every
// name answers from its own operation.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "admin_library.hpp"

namespace ulvane::admin_test {
namespace {

TEST(AdminCommand, ArgumentCases) {
  OpsLibrary lib;
  lib.ok("idrel_create", Json{{"title", "Site"}});
  struct Case {
    const char* name;
    Json args;
    CoreError error;
  };
  const auto required = [](const char* key) { return CoreError::invalid(fmt::format("'{}' is required.", key)); };
  const Case cases[] = {
      {"files", Json::array({"site"}), required("idrel")},
      {"files", Json{{"idrel", 5}}, required("idrel")},
      {"inbox", Json("site"), required("idrel")},
      {"inbox", Json{{"idrel", nullptr}}, required("idrel")},
      {"save_file", Json::array(), required("idrel")},
      {"save_file", Json{{"idrel", 1}, {"path", "x.md"}}, required("idrel")},
      {"save_file", Json{{"idrel", "site"}}, required("path")},
      {"save_file", Json{{"idrel", "site"}, {"path", "x.md"}}, required("content")},
      {"save_file", Json{{"idrel", "site"}, {"path", "x.md"}, {"content", "x"}, {"base_hash", 0}}, required("base_hash")},
      // The Idrel is resolved before the path is even read.
      {"save_file", Json{{"idrel", "nope"}},
       CoreError::not_found("No Idrel named 'nope'. Call idrel_list to see Idrels, or idrel_create to make one.")},
      {"undo", Json::object(), required("undo_id")},
      {"undo", Json{{"undo_id", 12}}, required("undo_id")},
      {"set_style", Json::array(), required("style")},
      {"set_settings", Json("theme"), CoreError::invalid("Settings must be an object.")},
      {"rules_review", Json::array(), required("idrel")},
      {"Mode", Json::object(), CoreError::invalid("Unknown app operation 'Mode'.")},
      {"", Json::object(), CoreError::invalid("Unknown app operation ''.")},
      {"files ", Json::object(), CoreError::invalid("Unknown app operation 'files '.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.name, json_compact(c.args)));
    EXPECT_EQ(admin_err(lib, c.name, c.args), c.error);
  }
}

TEST(AdminCommand, EveryCommandAnswersFromItsOwnOperation) {
  OpsLibrary lib;
  lib.ok("idrel_create", Json{{"title", "Site"}});
  const CoreError idrel_required = CoreError::invalid("'idrel' is required.");
  const auto not_yet = [](const char* name) {
    return CoreError::internal(
        fmt::format("The app operation '{}' is not available in this build of Ulvane yet.", name));
  };
  struct Row {
    const char* name;
    bool writes;
    std::optional<CoreError> answer;  // none: answers ok to empty arguments
  };
  const Row rows[] = {
      {"mode", false, std::nullopt},
      {"files", false, idrel_required},
      {"inbox", false, idrel_required},
      {"pending", false, std::nullopt},
      {"undo", true, CoreError::invalid("'undo_id' is required.")},
      {"rules_review", true, idrel_required},
      {"save_file", true, idrel_required},
      {"styles", false, std::nullopt},
      {"set_style", true, CoreError::invalid("'style' is required.")},
      {"settings", false, std::nullopt},
      {"set_settings", true, std::nullopt},
      {"compress_settings", false, not_yet("compress_settings")},
      {"set_compress_settings", true, not_yet("set_compress_settings")},
      {"compress_preview", false, not_yet("compress_preview")},
      {"compress_proposal", false, not_yet("compress_proposal")},
      {"compress_discard", true, not_yet("compress_discard")},
      {"compress_run", true, not_yet("compress_run")},
      {"compress_expand", false, not_yet("compress_expand")},
      {"compress_accept", true, not_yet("compress_accept")},
      {"compress_rolls", false, not_yet("compress_rolls")},
      {"compress_auto_tick", true, not_yet("compress_auto_tick")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(is_admin_write(row.name), row.writes);
    auto r = admin(lib, row.name, Json::object());
    if (row.answer) {
      ASSERT_FALSE(r) << json_compact(*r);
      EXPECT_EQ(r.error(), *row.answer);
    } else {
      EXPECT_TRUE(r) << core_error_display(r.error());
    }
  }
  for (const char* name : {"Mode", "", "idrel_list", "compress"}) EXPECT_FALSE(is_admin_write(name)) << name;
}

}  // namespace
}  // namespace ulvane::admin_test
