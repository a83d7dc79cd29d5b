// A chat's transcript kept inside its Idrel as a zip of one Markdown file,
// archive/chats/<date>-<title slug>.md.zip ("-2", "-3" ... after the name when it is taken; the entry
// keeps the plain name). The archive is staged as bytes into the call's overlay: it is written,
// journaled and undone with the rest of the ingest, never indexed and never content-checked. The
// name comes from slugify, so the path never holds "/", "..", a drive or a control character.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace ulvane {

struct Engine;
struct PendingWrites;

// internal "Could not zip the transcript: <reason>."
CoreError zip_error(std::string_view reason);

// Stages the archive of the scrubbed transcript under the header "# <title>\nSource: <source>\n
// Idreled: <now> by <bot>\n\n" and returns its Idrel-relative path. Fails only when it cannot be
// zipped (zip_error).
Result<std::string> write_chat_archive(Engine& engine, PendingWrites& pending, std::string_view idrel_id,
                                       std::string_view title, std::string_view source, std::string_view bot,
                                       std::string_view transcript);

}  // namespace ulvane
