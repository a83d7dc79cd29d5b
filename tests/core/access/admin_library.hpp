// The administration commands on a real Library (OpsLibrary: journal, history, index, settable
// clock), issued as the desktop app issues them, and the state of the Library a refused command must
// leave untouched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/access/admin_command.hpp"
#include "core/ops/ops_library.hpp"

namespace ulvane::admin_test {

using ops_test::OpsLibrary;

inline constexpr std::string_view kApp = "Ulvane app";

inline Result<Json> admin(OpsLibrary& lib, std::string_view name, Json args) {
  return admin_command(lib.engine(), name, std::move(args), caller_new(kApp));
}
inline Json admin_ok(OpsLibrary& lib, std::string_view name, Json args) {
  auto r = admin(lib, name, std::move(args));
  EXPECT_TRUE(r) << name << ": " << (r ? "" : core_error_display(r.error()));
  return r ? *r : Json();
}
inline CoreError admin_err(OpsLibrary& lib, std::string_view name, Json args) {
  auto r = admin(lib, name, std::move(args));
  EXPECT_FALSE(r) << name << " succeeded: " << (r ? json_compact(*r) : "");
  return r ? CoreError{} : r.error();
}

// What a write leaves behind: journal rows, pending history, activity lines.
struct Traces {
  std::size_t journal_writes = 0;
  bool batch = false;
  std::size_t activity_lines = 0;
  bool operator==(const Traces&) const = default;
};
inline Traces traces(OpsLibrary& lib) {
  Traces t;
  if (lib.engine().journal) {
    auto w = lib.engine().journal->pending_writes();
    EXPECT_TRUE(w);
    if (w) t.journal_writes = w->size();
  }
  t.batch = lib.engine().batch.has_value();
  t.activity_lines = lib.activity().size();
  return t;
}

// One case of a command that rewrites a state file (`setter`, answering {"ok", <member>}) and the
// command that reads it back (`reader`): on success the reply, the file's bytes and the read agree
// with `stored`; on failure the error is `error` and the file is as it was.
struct StateChange {
  std::string_view setter;
  std::string_view reader;
  std::string_view member;
  std::string_view file;  // Library-relative
};
inline void expect_state_change(OpsLibrary& lib, const StateChange& command, const Json& args,
                                const std::optional<Json>& stored, const std::optional<CoreError>& error) {
  const std::string before = lib.file(command.file);
  auto r = admin(lib, command.setter, args);
  if (error) {
    ASSERT_FALSE(r) << json_compact(*r);
    EXPECT_EQ(r.error(), *error);
    EXPECT_EQ(lib.file(command.file), before);
    return;
  }
  ASSERT_TRUE(r) << core_error_display(r.error());
  ASSERT_TRUE(stored);
  EXPECT_EQ(json_compact(*r), json_compact(Json{{"ok", true}, {std::string(command.member), *stored}}));
  EXPECT_EQ(lib.file(command.file), json_pretty(*stored));
  EXPECT_EQ(admin_ok(lib, command.reader, Json::object()), *stored);
}

}  // namespace ulvane::admin_test
