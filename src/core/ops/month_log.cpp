/*
 * Adds entries to the log of the current month and reads that log back. append_log only stages the
 * grown file in the caller's overlay, so an operation can send its log entry out in the same write
 * as its other changes. The tool handler shows the whole path: it resolves the Idrel, checks the
 * kind and text, stages the entry, hashes the staged text and hands the overlay to guarded_write.
 */
#include "core/ops/month_log.hpp"

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/formats/library_layout.hpp"
#include "core/formats/line_reader.hpp"
#include "core/library/engine.hpp"
#include "core/library/guarded_write.hpp"
#include "core/library/pending_writes.hpp"
#include "core/library/bot_records.hpp"
#include "core/library/idrel_lookup.hpp"
#include "core/tools/tool_error.hpp"
#include "core/base/ascii_case.hpp"
#include "core/ops/dates.hpp"
#include "core/ops/month_log_text.hpp"
#include "core/ops/write_check.hpp"
#include "core/tools/tool_inputs.hpp"

namespace ulvane {

namespace {

bool is_log_kind(std::string_view k) {
  return k == "did" || k == "found" || k == "blocked" || k == "asked";
}

// A single text is a list of one.
std::vector<std::string> refs_list(const Refs& refs) {
  if (const auto* one = std::get_if<std::string>(&refs.value)) return {*one};
  return std::get<std::vector<std::string>>(refs.value);
}

}  // namespace

Result<std::string> append_log(Engine& engine, PendingWrites& pending, const std::string& idrel_id,
                               const Caller& caller, std::string_view kind, std::string_view text) {
  // One reading for both the file name and the entry's time: two readings could straddle midnight
  // at a month's end and file an entry dated in one month into the other month's file.
  const DateTime now = read_clock(engine);
  const std::string month = month_text(now);
  const std::string path = month_log_ref(idrel_id, month);
  const std::string entry =
      month_log_entry(minutes_text(now), slugify(caller.bot), kind, one_line(text));
  // Staged again below, with nothing between that can fail.
  auto current = take_pending_checked(pending, engine, path);
  // An error here means the file could not be read. A missing file is a good result holding no
  // text, and month_log_with_entry then starts the file with its header.
  if (!current) return fail(current.error());
  stage_text(pending, path, month_log_with_entry(std::move(*current), month, entry));
  return month_log_rel(month);
}

// Reads through the overlay, so entries staged by append_log in the same call are included before
// they are written.
Result<std::vector<std::string>> month_log_lines(Engine& engine, const PendingWrites& pending,
                                                 const std::string& idrel_id) {
  auto text = read_pending_checked(pending, engine, month_log_ref(idrel_id, month_text(read_clock(engine))));
  if (!text) return fail(text.error());
  std::vector<std::string> lines;
  if (*text) {
    // Each line is copied because the views point into text, which ends with this function.
    for (std::string_view line : text_lines(**text)) lines.emplace_back(line);
  }
  return lines;
}

Result<Json> handle_idrel_log(Engine& engine, const Caller& caller, const LogIn& in) {
  auto idrel = resolve_idrel(engine, in.idrel);
  if (!idrel) return fail(idrel.error());
  const std::string& id = idrel->id;

  // A missing kind means "did", and case and outer blanks are ignored. The kind is checked here
  // because append_log writes whatever it is given.
  const std::string kind = ascii_lower(trim_white_space(in.kind.value_or("did")));
  if (!is_log_kind(kind)) return fail(CoreError::invalid("kind must be did, found, blocked or asked."));

  std::string text = one_line(in.text);
  if (text.empty()) return fail(CoreError::invalid("Log text is empty."));

  // The refs join the text before check_write_text, so the check covers them too. Refs "a.md" and
  // "" give "<text> (refs: a.md)"; if every ref is empty, no brackets are added.
  if (in.refs) {
    std::vector<std::string> refs;
    for (const std::string& r : refs_list(*in.refs)) {
      std::string item = one_line(r);
      if (!item.empty()) refs.push_back(std::move(item));
    }
    if (!refs.empty()) text += fmt::format(" (refs: {})", fmt::join(refs, ", "));
  }
  if (auto ok = check_write_text(text); !ok) return fail(ok.error());

  PendingWrites pending;
  auto rel = append_log(engine, pending, id, caller, kind, text);
  if (!rel) return fail(rel.error());
  note_bot(engine, pending, id, caller.bot);
  // The log as this write leaves it: what was staged, whether or not it differs from the file.
  const auto staged = pending.entries.find(idrel_file_path(id, *rel));
  // Must come before guarded_write, which takes pending by move: staged points into it.
  const std::string hash = engine.file_hashes.short_hash(
      idrel_file_path(id, *rel), staged != pending.entries.end() && staged->second ? std::string_view(*staged->second) : "");
  auto undo = guarded_write(engine, std::move(pending), caller.bot, "idrel_log", id, clip_chars(text, 80),
                            std::nullopt);
  if (!undo) return fail(undo.error());

  // Drops the 4 characters of "log/" and the 3 of ".md", so 14 characters leave 7.
  std::string section = rel->substr(4, rel->size() - 7);  // "log/2026-12.md" -> "2026-12"
  return write_reply(id, *rel, section, hash, *undo);
}

}  // namespace ulvane
