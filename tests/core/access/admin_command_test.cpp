// The command table: how each command reads its arguments, which commands write, and that every
// name answers from its own operation (none is left without one).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "admin_library.hpp"

namespace ulvane::admin_test {
namespace {

// Each row gives one bad input and the complete error it must produce, kind and message together.
// The Library holds a single Idrel, "site", so rows that name it get past the first check.
TEST(AdminCommand, ArgumentCases) {
  OpsLibrary lib;
  lib.ok("idrel_create", Json{{"title", "Site"}});
  struct Case {
    const char* name;
    Json args;
    CoreError error;
  };
  const auto required = [](const char* key) { return CoreError::invalid(fmt::format("'{}' is required.", key)); };
  // Arguments that aren't an object, a value of the wrong type and a missing key all count as
  // "required". The save_file rows add one valid argument at a time, so the error moves from idrel
  // to path, content and then base_hash, which is refused as a number.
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
      {"compress_expand", Json{{"idrel", "site"}}, required("roll_id")},
      {"compress_expand", Json{{"idrel", "site"}, {"roll_id", 7}}, required("roll_id")},
      {"compress_preview", Json{{"idrel", 3}}, required("idrel")},
      {"set_style", Json::array(), required("style")},
      {"set_settings", Json("theme"), CoreError::invalid("Settings must be an object.")},
      {"rules_review", Json::array(), required("idrel")},
      {"Mode", Json::object(), CoreError::invalid("Unknown app operation 'Mode'.")},
      {"", Json::object(), CoreError::invalid("Unknown app operation ''.")},
      {"files ", Json::object(), CoreError::invalid("Unknown app operation 'files '.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.name, json_compact(c.args)));
    // Names are neither trimmed nor folded in case: "files " with a trailing blank is as unknown
    // as "Mode".
    EXPECT_EQ(admin_err(lib, c.name, c.args), c.error);
  }
}

// Empty arguments are enough to tell that a name is wired up: it either succeeds or names its own
// first missing argument, while a name without an operation would answer "Unknown app operation".
// A new command needs a row here with its write flag.
TEST(AdminCommand, EveryCommandAnswersFromItsOwnOperation) {
  OpsLibrary lib;
  lib.ok("idrel_create", Json{{"title", "Site"}});
  const CoreError idrel_required = CoreError::invalid("'idrel' is required.");
  struct Row {
    const char* name;
    bool writes;
    std::optional<CoreError> answer;  // none: answers ok to empty arguments
  };
  // The rows run in order on one Library, so writing commands must leave it usable for those after
  // them. Both settings writers accept an empty object.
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
      {"compress_settings", false, std::nullopt},
      {"set_compress_settings", true, std::nullopt},
      {"compress_preview", false, idrel_required},
      {"compress_proposal", false, idrel_required},
      {"compress_discard", true, idrel_required},
      {"compress_run", true, idrel_required},
      {"compress_expand", false, idrel_required},
      {"compress_accept", true, idrel_required},
      {"compress_rolls", false, idrel_required},
      {"compress_auto_tick", true, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Checked apart from the answer, since this flag decides whether a read-only process refuses
    // the command.
    EXPECT_EQ(is_admin_write(row.name), row.writes);
    auto r = admin(lib, row.name, Json::object());
    if (row.answer) {
      // The message is built only when the assertion fails, which is when r does hold a value to
      // print. The error text in the other branch works the same way.
      ASSERT_FALSE(r) << json_compact(*r);
      EXPECT_EQ(r.error(), *row.answer);
    } else {
      EXPECT_TRUE(r) << core_error_display(r.error());
    }
  }
  // Unknown names, tool names and a mere prefix of real commands all count as not writing, so
  // false here doesn't mean that the command exists.
  for (const char* name : {"Mode", "", "idrel_list", "compress"}) EXPECT_FALSE(is_admin_write(name)) << name;
}

}  // namespace
}  // namespace ulvane::admin_test
