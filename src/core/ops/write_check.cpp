/*
 * Checks or scrubs text on its way into the Library: the check functions refuse the whole call at
 * the first finding, while the scrub functions clean the text and shorten it.
 */
#include "core/ops/write_check.hpp"

#include "core/base/secrets.hpp"
#include "core/base/text.hpp"
#include "core/tools/record_texts.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace ulvane {

Status check_write_text(std::string_view text) {
  // The size test comes first, so text over the cap is never scanned.
  if (text.size() > kSingleWriteCap) return fail(CoreError::refused(std::string(kWriteCapText)));
  if (auto finding = find_secret(text)) return fail(CoreError::refused(secret_refusal(*finding)));
  return {};
}

namespace {

// The members of the chat ingest that it scrubs as it files them.
constexpr std::array<std::string_view, 4> kScrubbedIngestMembers{"summary", "transcript", "source", "title"};

// These members are exempt because a finding in them is to be scrubbed, not refused.
bool filed_scrubbed(ToolId tool, std::string_view member) {
  return tool == ToolId::idrel_ingest_chat &&
         std::find(kScrubbedIngestMembers.begin(), kScrubbedIngestMembers.end(), member) !=
             kScrubbedIngestMembers.end();
}

}  // namespace

Status check_input_secrets(ToolId tool, const ToolInput& input) {
  std::optional<SecretFinding> finding;
  for_each_input_text(input, [&](std::string_view member, std::string_view text) {
    if (!filed_scrubbed(tool, member)) finding = find_secret(text);
    // Returning false stops the walk, so a later member can't overwrite the finding.
    return !finding;
  });
  if (finding) return fail(CoreError::refused(secret_refusal(*finding)));
  return {};
}

std::string scrub_clip(std::string_view text, std::size_t max_chars) {
  // Scrubbing precedes clipping, since a secret cut in half might no longer be recognised.
  return clip_chars(scrub_secrets(text, true).text, max_chars);
}

std::string scrub_detail(std::string_view text) { return scrub_clip(text, 240); }

}  // namespace ulvane
