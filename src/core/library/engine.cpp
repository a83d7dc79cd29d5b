/*
 * Supplies the Engine's clock and fault hooks, its History, its event records and its pending
 * batch. guarded_write asks has_history before it takes a batch from start_history_batch, so a
 * write is batched without opening Git. The history and batch are set without a lock, relying on
 * the single writer thread.
 */
#include "core/library/engine.hpp"

#include "core/base/secrets.hpp"
#include "core/base/text.hpp"

namespace ulvane {

MonoTime Engine::monotonic_now() const {
  if (options.monotonic_now) return options.monotonic_now();
  return MonoClock::now();
}

LocalTime Engine::local_now() const { return local_time_of(pinned_now ? *pinned_now : library->clock->now()); }

std::optional<CoreError> Engine::injected_fault(std::string_view step, std::string_view path) const {
  if (options.fault) return options.fault(step, path);
  return std::nullopt;
}

Result<History*> engine_history(Engine& engine) {
  if (engine.history) return &*engine.history;
  const CoreError unavailable = CoreError::internal("History is not available.");
  if (!engine.history_source) return fail(unavailable);
  auto opened = open_history(engine.history_source->library, engine.history_source->create_if_missing);
  // A read-only view never had a History it could not open; only the writer reports why.
  if (!opened) return fail(engine.history_source->create_if_missing ? opened.error() : unavailable);
  engine.history.emplace(std::move(*opened));
  // The pointer leads into engine.history, so moving the Engine or resetting that field
  // invalidates it.
  return &*engine.history;
}

// True does not promise that engine_history succeeds: a source may still fail to open.
bool has_history(const Engine& engine) { return engine.history || engine.history_source; }

LocalTime local_time_of(const DateTime& t) {
  using namespace std::chrono;
  // The offset is added before the zone is dropped: unix_seconds 0 with offset_seconds 3600 gives
  // 01:00 on 1 January 1970.
  return LocalTime{seconds{t.unix_seconds + t.offset_seconds} + nanoseconds{t.nanos}};
}

void emit_context_event(LibraryContext& library, EventKind kind, std::string_view bot,
                        std::optional<std::string_view> idrel, std::string_view tool, std::string_view detail) {
  // Scrubbing is idempotent, so texts that a caller already scrubbed come through unchanged.
  auto clean = [](std::string_view text) { return scrub_secrets(text, false).text; };
  ActivityRecord record;
  record.kind = kind;
  // Reads the clock itself, not pinned_now, so it may differ from the dates the same call writes.
  record.at = rfc3339(library.clock->now());
  record.bot = clean(bot);
  if (idrel) record.idrel = clean(*idrel);
  record.tool = clean(tool);
  record.detail = clean(detail);
  record_event(library.events, record);
}

void emit_event(Engine& engine, EventKind kind, std::string_view bot, std::optional<std::string_view> idrel,
                std::string_view tool, std::string_view detail) {
  emit_context_event(*engine.library, kind, bot, idrel, tool, detail);
}

HistoryBatch& start_history_batch(Engine& engine, std::string_view bot, std::optional<std::string_view> idrel,
                                  MonoTime now) {
  // An open batch comes back untouched, with bot, idrel and now ignored; join_batch moves
  // last_write itself.
  if (!engine.batch) {
    HistoryBatch b;
    b.bot = std::string(bot);
    b.bot_slug = slugify(bot);
    if (idrel) b.idrel = std::string(*idrel);
    b.first_write = now;
    b.last_write = now;
    engine.batch = std::move(b);
  }
  return *engine.batch;
}

std::vector<std::string> sessions_to_close(const std::vector<BriefSession>& sessions,
                                           std::optional<std::string_view> session_id, std::string_view idrel,
                                           std::string_view bot_slug) {
  std::vector<std::string> out;
  for (const BriefSession& s : sessions) {
    bool named = session_id && s.session_id == *session_id;
    // One test per session, so a session matching both ways is listed once; a named one is listed
    // even under another Idrel or bot.
    if (named || (s.idrel == idrel && s.bot_slug == bot_slug)) out.push_back(s.session_id);
  }
  return out;
}

}  // namespace ulvane
