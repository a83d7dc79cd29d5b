// The checks every write tool runs on each text it will store, before it stages anything: the
// single-write size cap, then the secrets detector. Also the scrubbed, clipped detail of an error event.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace ulvane {

inline constexpr std::size_t kSingleWriteCap = 8192;  // bytes of UTF-8
inline constexpr std::string_view kWriteCapText =
    "That's over the 8 KB single-write cap. Link the file path instead of pasting it.";

// Refused with kWriteCapText above 8,192 bytes (exactly 8,192 passes), else refused with the secrets
// refusal when the text holds a secret.
Status check_write_text(std::string_view text);

// The text with secrets, e-mail addresses and phone numbers redacted, cut to 240 characters.
std::string scrub_detail(std::string_view text);

// Secrets and personal data redacted, cut to at most `max_chars` characters: for names and details
// that go into activity events.
std::string scrub_clip(std::string_view text, std::size_t max_chars);

}  // namespace ulvane
