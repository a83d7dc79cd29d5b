// The one place that decides what counts as a secret in a text.
// find_secret: the first of 14 fixed rules (in table order, not text position) that matches anywhere,
// else the first long Base64-alphabet run that looks random; callers that store text refuse on a
// finding with secret_refusal. scrub_secrets: replaces every rule match, every random-looking run and,
// with redact_personal, every e-mail address and phone number by "[redacted: <kind>]", and reports the
// counts in rule order. Pure, no I/O, callable from any thread; every input (invalid UTF-8 included)
// is accepted and matching time is linear in the size of the text. Should a search ever exhaust its
// budget, it fails closed: find_secret reports that rule, scrub_secrets redacts to the end of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ulvane {

// kind: "private-key", "key", "token" or "password"; label names the finding for a user.
struct SecretFinding {
  std::string_view kind;
  std::string_view label;

  bool operator==(const SecretFinding&) const = default;
};

// One entry of the scrub report; count is always at least 1.
struct Redaction {
  std::string kind;  // a secret kind, "email" or "phone"
  std::string label;
  std::uint64_t count = 0;

  bool operator==(const Redaction&) const = default;
};

struct ScrubResult {
  std::string text;
  std::vector<Redaction> redactions;  // rules in table order, then high-entropy, e-mail, phone
};

std::optional<SecretFinding> find_secret(std::string_view text);

// "Looks like <phrase> (<label>). Ulvane doesn't store secrets; remove it and retry."
std::string secret_refusal(const SecretFinding& finding);

ScrubResult scrub_secrets(std::string_view text, bool redact_personal);

// True for a run with an ASCII upper-case letter, lower-case letter and digit, not all hex digits,
// whose Shannon entropy over its characters is at least 4.3 bits per character.
bool is_high_entropy(std::string_view run);

// Adds count to the entry with this kind and label, or appends one; a count of 0 changes nothing.
void add_redaction(std::vector<Redaction>& report, std::string_view kind, std::string_view label,
                   std::uint64_t count);

// Each pattern on its own, so a test can prove one rule without the others: the 14 rules in table
// order, then the long run, e-mail and phone patterns.
inline constexpr std::size_t kSecretPatternCount = 17;
// The non-overlapping matches (byte offsets, end exclusive) of one pattern, searched left to right.
std::vector<std::pair<std::size_t, std::size_t>> secret_pattern_matches(std::size_t pattern, std::string_view text);

}  // namespace ulvane
