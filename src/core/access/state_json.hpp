// The small JSON files of the state folder that the administration commands keep (settings.json,
// styles.json): one object each, written pretty with 2-space indentation, keys in byte order and no
// final newline, replaced atomically so another process reads the old or the new file, never half.
// Writer thread only.
#pragma once

#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

struct Engine;

// The object the file holds; the empty object when it is missing, cannot be read, is not JSON or is
// not an object. Never fails: what the read commands answer.
Json read_state_json(const Engine& engine, std::string_view name);

// What a command that rewrites the file starts from: as read_state_json, except that a file that is
// there but cannot be read (a disk error) or is not UTF-8 text fails, so the rewrite never drops the
// members it could not see. Text that is not JSON, or JSON that is not an object, still counts as empty
// and is replaced.
Result<Json> read_state_json_for_update(const Engine& engine, std::string_view name);

// Refused with locked and the read-only text in a read-only process (whatever that process's own
// message says); else the pretty text through atomic_write, whose disk error passes through.
Status write_state_json(Engine& engine, std::string_view name, const Json& value);

}  // namespace ulvane
