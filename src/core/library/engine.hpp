// The Engine: the single writer of one Library. It lives on the Library's writer thread only and
// holds the undo journal, the full-text index and the Git history (each absent when it could not be
// opened; the history is opened on first need, so a start-up that needs none never loads Git), the
// pending history batch and the per-session bookkeeping of the tools. The
// LibraryContext is the part shared with other threads: the Library folder, the event log, the
// read-only message and the clock, none of which is replaced after creation.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/error.hpp"
#include "core/base/growing_hash.hpp"
#include "core/formats/task_board.hpp"
#include "core/library/activity_events.hpp"
#include "core/library/engine_options.hpp"
#include "core/library/idrel_lookup.hpp"
#include "core/library/open_task_counts.hpp"
#include "core/library/session_state.hpp"
#include "core/store/history.hpp"
#include "core/store/history_packs.hpp"
#include "core/store/index.hpp"
#include "core/store/journal.hpp"
#include "platform/file_read.hpp"
#include "platform/owned_fd.hpp"

namespace ulvane {

struct LibraryContext {
  LibraryContext(std::filesystem::path root_folder, std::optional<std::filesystem::path> log_path,
                 std::optional<std::string> read_only_message, std::shared_ptr<const Clock> library_clock)
      : root(std::move(root_folder)),
        events(std::move(log_path)),
        read_only(std::move(read_only_message)),
        clock(std::move(library_clock)) {}

  const std::filesystem::path root;
  EventLog events;
  const std::optional<std::string> read_only;  // the text of the `locked` error that refuses writes
  const std::shared_ptr<const Clock> clock;
};

// The writes of one bot on one Idrel since the last history commit.
struct HistoryBatch {
  std::string bot;
  std::string bot_slug;
  std::vector<std::string> undo_ids;  // in write order
  std::vector<std::string> lines;     // "<tool>: <clipped what>" per write
  std::vector<std::string> tools;     // each once, in order of first use
  std::optional<std::string> idrel;
  MonoTime first_write{};
  MonoTime last_write{};
  std::set<std::string> paths;  // byte order
  // The newest text this batch wrote to each path it did not delete, with the file's stamp just after
  // the write: while the stamp still holds, the commit takes the text from here, not from the disk.
  struct Written {
    std::string bytes;
    platform::FileStamp stamp;
  };
  std::map<std::string, Written, std::less<>> written;
};

// A batch that no write can join any more (another bot or Idrel wrote), waiting to be committed with
// the batches closed after it, each still a commit of its own: its undo ids, and its commit as it
// stood when it was closed, so later writes to the same files do not leak into it.
struct ClosedBatch {
  std::vector<std::string> undo_ids;
  CommitRequest commit;
  MonoTime first_write{};
  std::size_t bytes = 0;  // of the texts it holds
  // Its commit, once Git holds it while the journal has yet to store it: only that is retried.
  std::optional<std::string> made;
};

// An open brief session of idrel_brief, closed by idrel_handoff.
struct BriefSession {
  std::string session_id;
  std::string idrel;
  std::string bot_slug;
};

// Where an Engine opens its History when it first needs it.
struct HistorySource {
  std::filesystem::path library;
  bool create_if_missing = true;  // false for a read-only view, which never creates anything
};

// How many replaced files an Engine keeps open at most (see Engine::replaced_files).
inline constexpr std::size_t kHeldReplacedFiles = 64;

struct Engine {
  explicit Engine(std::shared_ptr<LibraryContext> context, EngineOptions engine_options = {})
      : library(std::move(context)), options(std::move(engine_options)) {}
  Engine(Engine&&) = default;
  Engine& operator=(Engine&&) = default;

  std::shared_ptr<LibraryContext> library;
  EngineOptions options;
  std::optional<History> history;               // open; see engine_history
  std::optional<HistorySource> history_source;  // set when the History may still be opened on need
  std::optional<Journal> journal;
  std::optional<Index> index;
  std::optional<HistoryBatch> batch;
  std::vector<ClosedBatch> closed_batches;  // oldest first, all to be committed before `batch`
  std::uint64_t write_counter = 0;
  bool compaction_due = true;
  // The history's packs being folded beside the writer (see fold_packs_now in history_batch.cpp).
  std::unique_ptr<PackFold> fold;
  std::vector<BriefSession> brief_sessions;
  std::uint64_t session_counter = 0;  // the number of the last brief session opened by this Engine
  // The hint state of every bot session served (by bot key), for all MCP sessions of this process and
  // for calls forwarded through the pipe; lapsed entries are pruned now and then.
  std::map<std::string, SessionState, std::less<>> sessions;
  std::uint64_t nudges_since_prune = 0;
  // Set while one call holds a single reading of the clock for every date it writes (ops/dates.hpp).
  std::optional<DateTime> pinned_now;
  // Set while one tool call runs (IdrelNameScope): the Idrel names it resolved, by trimmed name.
  // Mutable because resolving a name is a read, done through const Engines as well.
  mutable std::optional<std::map<std::string, ResolvedIdrel, std::less<>>> call_idrels;
  // The id, title and status of every Idrel, checked against the disk before each answer (see
  // idrel_directory() in idrel_lookup.hpp). Mutable for the same reason.
  mutable IdrelDirectory idrels;
  // The open-task figure of each tasks.md, checked against its stamp before it answers.
  mutable OpenTaskCounts open_tasks;
  // The hashes that write replies give of files that grow at their end (the month log, decisions,
  // the inbox): each costs what the write added, not what the file holds.
  GrowingTextHash file_hashes;

  // When the writer last finished a job and last ran a step of journal compaction (see writer_wait).
  std::optional<MonoTime> last_job_end;
  std::optional<MonoTime> compaction_stepped;
  MonoClock::duration compaction_step_took{};
  // Set when a commit left texts of its writes in the journal (its budget full), cleared once
  // compaction has caught up: the steps then follow every job, not only the idle time.
  bool commit_left_texts = false;
  // Set by each commit, which adds a pack: the next settling or idle turn looks whether to fold.
  bool fold_due = false;
  // Set when the search index holds many segments (see kIndexSegmentLimit): the writer merges them
  // into one in its idle time, a bounded step at a time, resting as long as each step took.
  bool index_merge_due = false;
  std::optional<MonoTime> index_merge_stepped;
  MonoClock::duration index_merge_step_took{};

  // After a failed batch commit the writer waits before it tries again (see history_batch.hpp).
  std::optional<MonoTime> commit_retry_at;
  std::chrono::milliseconds commit_backoff{0};

  // The files the last writes replaced or deleted, still open: the system frees a replaced file's
  // storage when its last descriptor closes, and that work (a good part of a rename over a file)
  // waits here until the write's answer is out (writer_settle closes them). Bounded by
  // kHeldReplacedFiles where nothing settles.
  std::vector<platform::OwnedFd> replaced_files;

  const std::filesystem::path& root() const { return library->root; }
  MonoTime monotonic_now() const;
  // The Library clock's current local time (for leases and dates).
  LocalTime local_now() const;
  // The failure that the fault hook stands in for one effect of a write, or none.
  std::optional<CoreError> injected_fault(std::string_view step, std::string_view path) const;
};

// The Engine's History, opened first when it is not open yet. Fails with the open's error ("History
// error: ...", tried again at the next need) or internal "History is not available." for an Engine that
// has none or a read-only view that could not open it.
Result<History*> engine_history(Engine& engine);
// True when the Engine has a History or may open one.
bool has_history(const Engine& engine);

// The local wall-clock time of a date-time, for leases and other local-time comparisons.
LocalTime local_time_of(const DateTime& t);

// Records an event stamped with the Library clock's time. Its texts are scrubbed of secrets first,
// whoever the caller is. Never fails. The context form serves code off the writer thread (a bot
// connecting); the Engine form is what tool calls and administration commands use.
void emit_context_event(LibraryContext& library, EventKind kind, std::string_view bot,
                        std::optional<std::string_view> idrel, std::string_view tool, std::string_view detail);
void emit_event(Engine& engine, EventKind kind, std::string_view bot, std::optional<std::string_view> idrel,
                std::string_view tool, std::string_view detail);

// The Engine's pending batch, created first when there is none (it never checks whether a write
// may join an existing batch; the guarded write decides that before it asks).
HistoryBatch& start_history_batch(Engine& engine, std::string_view bot, std::optional<std::string_view> idrel,
                                  MonoTime now);

// The ids of the open brief sessions that a handoff closes: the one named by `session_id` (when
// given) and every session of this Idrel and bot slug.
std::vector<std::string> sessions_to_close(const std::vector<BriefSession>& sessions,
                                           std::optional<std::string_view> session_id, std::string_view idrel,
                                           std::string_view bot_slug);

}  // namespace ulvane
