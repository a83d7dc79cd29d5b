/*
 * Hands the write to platform::replace_file and turns the step it stopped at into a CoreError.
 */
#include "core/base/atomic_write.hpp"

#include <fmt/format.h>

namespace ulvane {

Status atomic_write(const std::filesystem::path& target, std::string_view content, FileAccess access) {
  auto done = platform::replace_file(target, content, access);
  if (done) return {};
  const platform::ReplaceError& e = done.error();
  switch (e.step) {
    case platform::ReplaceStep::bad_target:
      return fail(CoreError::internal("Bad target path."));
    case platform::ReplaceStep::create_temp:
    case platform::ReplaceStep::write_temp:
      // These two steps work on the temporary file, so the text names its path and not the
      // target's.
      return fail(disk_error(fmt::format("{} at path {}", e.code.message(), e.temp.string())));
    default:
      return fail(disk_error(e.code.message()));
  }
}

}  // namespace ulvane
