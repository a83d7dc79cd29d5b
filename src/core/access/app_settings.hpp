// The desktop app's display settings of a Library, kept in .ulvane/settings.json: `settings` answers
// the stored object, `set_settings` changes some of the seven known keys and keeps every other member
// as it is. Only the kind of a value is checked (text, number or true/false); its meaning belongs to
// the app. Administration commands, run in admin jobs on the writer thread.
#pragma once

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

struct Engine;

// The stored object, the empty object when there is none or it is unusable. Never fails.
Json app_settings(const Engine& engine);

// {"ok": true, "settings": <the whole object as written>}. The arguments' members are checked in byte
// order of their keys; the first bad one fails the command and nothing is written:
// invalid "Settings must be an object.", "Unknown setting '<key>'.",
// "Setting '<key>' must be text, a number or true/false."; then locked in a read-only process.
Result<Json> set_app_settings(Engine& engine, const Json& args);

}  // namespace ulvane
