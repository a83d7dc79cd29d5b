// The checks every write tool runs on each text it will store, before it stages anything: the
// single-write size cap, then the secrets detector. check_input_secrets holds every text of a write
// tool's input to the detector at once, before the handler runs, so that a member no handler thinks
// of (a section title, a file name, a hash) cannot carry a secret into a file or the history. Also
// the scrubbed, clipped detail of an error event.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/tools/tool_inputs.hpp"
#include "core/tools/tool_table.hpp"

namespace ulvane {

inline constexpr std::size_t kSingleWriteCap = 8192;  // bytes of UTF-8
inline constexpr std::string_view kWriteCapText =
    "That's over the 8 KB single-write cap. Link the file path instead of pasting it.";

// Refused with kWriteCapText above 8,192 bytes (exactly 8,192 passes), else refused with the secrets
// refusal when the text holds a secret.
Status check_write_text(std::string_view text);

// Refused with the secrets refusal for the first text of the input that holds a secret. Only the
// chat ingest's summary, transcript, source and title are passed over: the ingest files them
// scrubbed, not refused.
Status check_input_secrets(ToolId tool, const ToolInput& input);

// The text with secrets, e-mail addresses and phone numbers redacted, cut to 240 characters.
std::string scrub_detail(std::string_view text);

// Secrets and personal data redacted, cut to at most `max_chars` characters: for names and details
// that go into activity events.
std::string scrub_clip(std::string_view text, std::size_t max_chars);

}  // namespace ulvane
