/*
 * Picks a free archive name for a chat, zips the transcript under a short header and stages the
 * bytes for the caller to write. Both failures leave before stage_text, so a failed call adds
 * nothing to the pending writes.
 */
#include "core/rollup/chat_archive.hpp"

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/base/zip_writer.hpp"
#include "core/formats/library_layout.hpp"
#include "core/library/engine.hpp"
#include "core/library/pending_writes.hpp"
#include "core/ops/dates.hpp"

namespace ulvane {

CoreError zip_error(std::string_view reason) {
  return CoreError::internal(fmt::format("Could not zip the transcript: {}.", reason));
}

Result<std::string> write_chat_archive(Engine& engine, PendingWrites& pending, std::string_view idrel_id,
                                       std::string_view title, std::string_view source, std::string_view bot,
                                       std::string_view transcript) {
  const DateTime now = read_clock(engine);
  const std::string name = fmt::format("{}-{}", date_text(now), slugify(title));
  std::string rel = chat_archive_rel(name, 1);
  // Numbering starts at 2 because the first try is the plain name. The check is given the pending
  // writes as well, so an archive staged earlier in the same call counts as taken.
  for (std::uint64_t n = 2; pending_exists(pending, engine, idrel_file_path(idrel_id, rel)); ++n) {
    rel = chat_archive_rel(name, n);
  }
  const std::string lib_path = idrel_file_path(idrel_id, rel);
  if (auto fault = engine.injected_fault("zip", lib_path)) return fail(zip_error(fault->message));

  const std::string text =
      fmt::format("# {}\nSource: {}\nIdreled: {} by {}\n\n{}\n", title, source, minutes_text(now), bot, transcript);
  auto bytes = zip_one_file(name + ".md", text);
  if (!bytes) return fail(zip_error(bytes.error()));
  stage_text(pending, lib_path, std::move(*bytes));
  // The caller gets the path inside the Idrel, while the staging above uses the Library path.
  return rel;
}

}  // namespace ulvane
