#include "core/ops/write_check.hpp"

#include "core/base/secrets.hpp"
#include "core/base/text.hpp"

namespace ulvane {

Status check_write_text(std::string_view text) {
  if (text.size() > kSingleWriteCap) return fail(CoreError::refused(std::string(kWriteCapText)));
  if (auto finding = find_secret(text)) return fail(CoreError::refused(secret_refusal(*finding)));
  return {};
}

std::string scrub_clip(std::string_view text, std::size_t max_chars) {
  return clip_chars(scrub_secrets(text, true).text, max_chars);
}

std::string scrub_detail(std::string_view text) { return scrub_clip(text, 240); }

}  // namespace ulvane
