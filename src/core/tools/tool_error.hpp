// The JSON forms that cross process boundaries: the tool error object a CoreError becomes on the
// pipe and the remote endpoint (and is read back from, with the same kind, text and conflict data),
// and the common success reply of the write tools. Values keep their members in byte order of keys.
#pragma once

#include <optional>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

// {"error": <kind>, "message": <display text>, "ok": false} plus, for a conflict, "conflict": true
// and its five texts. Never fails.
Json error_json(const CoreError& error);

// Any JSON value back into a CoreError; malformed input degrades to internal. Never fails.
CoreError error_from_json(const Json& value);

// {"hash", "idrel", "ok": true, "path", "section" (or null), "undo_id" (or null)}.
Json write_reply(std::string_view idrel, std::string_view path, const std::optional<std::string>& section,
                 std::string_view hash, const std::optional<std::string>& undo_id);

}  // namespace ulvane
