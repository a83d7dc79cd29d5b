#include "core/access/core.hpp"

#include <future>

#include <fmt/format.h>

#include "core/access/admin_command.hpp"
#include "core/access/lock_holder.hpp"
#include "core/base/clock.hpp"
#include "core/library/activity_events.hpp"
#include "core/library/engine.hpp"
#include "core/formats/library_layout.hpp"
#include "core/store/library_files.hpp"
#include "core/dispatch/call_tool.hpp"
#include "core/base/text.hpp"
#include "core/store/history.hpp"
#include "core/store/index.hpp"
#include "core/store/journal.hpp"
#include "core/library/bot_records.hpp"
#include "core/library/history_batch.hpp"
#include "core/store/recovery.hpp"
#include "platform/process.hpp"

namespace ulvane {

namespace {

void note(std::string_view text) {
  platform::write_to_stderr(fmt::format("ulvane: {}\n", text));
}

// The part of start-up recovery that only the History can answer: tracked files changed while no
// writer ran. It runs on the writer thread before its first job, so Git loads off the path of the
// open while every call still sees a settled Library. A History that cannot be opened is reported by
// the first call that needs it.
void commit_outside_edits(Engine& engine, const BlobIds& read_at_open) {
  // A History without HEAD has no commit that a file could differ from.
  if (!history_exists(engine.root())) return;
  auto history = engine_history(engine);
  if (!history || !engine.journal) return;
  TreeListingCache* listings = engine.index ? &*engine.index : nullptr;
  if (Status s = recover_pending(engine.root(), **history, *engine.journal, {}, &read_at_open, listings); !s) {
    note(fmt::format("start-up recovery postponed: {}", core_error_display(s.error())));
  }
}

void writer_loop(std::shared_ptr<JobChannel<Job>> jobs, std::unique_ptr<Engine> engine,
                 std::shared_ptr<std::atomic<bool>> stopped, std::optional<BlobIds> outside_edits_due) {
  if (outside_edits_due) {
    commit_outside_edits(*engine, *outside_edits_due);
    outside_edits_due.reset();
  }
  for (;;) {
    std::optional<MonoTime> deadline;
    const WriterWait wait = writer_wait(*engine);
    if (wait.kind == WriterWait::until) deadline = wait.deadline;
    if (wait.kind == WriterWait::poll) deadline = MonoTime::min();
    Job job;
    switch (jobs->recv(job, deadline)) {
      case JobChannel<Job>::Recv::item:
        try {
          job(*engine);
        } catch (const std::exception& e) {
          note(fmt::format("a job failed abnormally; this writer stops: {}", e.what()));
          stopped->store(true);
        } catch (...) {
          note("a job failed abnormally; this writer stops");
          stopped->store(true);
        }
        job = nullptr;  // frees the job (and, after a fault, its unanswered reply channel)
        if (!stopped->load()) writer_settle(*engine);  // the job's answer is already out
        engine->last_job_end = engine->monotonic_now();
        if (stopped->load()) {
          jobs->close_receiver();  // queued jobs are dropped; their submitters get the crash text
          engine.reset();
          return;
        }
        break;
      case JobChannel<Job>::Recv::timeout:
        writer_idle(*engine);
        break;
      case JobChannel<Job>::Recv::closed:
        writer_finish(*engine);
        engine.reset();
        jobs->close_receiver();
        return;
    }
  }
}

template <class R>
R submit(Core& core, std::move_only_function<R(Engine&)> op) {
  std::promise<R> reply;
  std::future<R> answer = reply.get_future();
  Job job = [op = std::move(op), reply = std::move(reply)](Engine& engine) mutable {
    reply.set_value(op(engine));
  };
  if (auto sent = core.send(std::move(job)); !sent) return fail(sent.error());
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail(CoreError::internal(std::string(kJobCrashed)));
  }
}

}  // namespace

const std::filesystem::path& Core::library() const { return context_->root; }
const std::optional<std::string>& Core::read_only() const { return context_->read_only; }

Status Core::send(Job job) {
  if (!jobs_open_) return fail(CoreError::internal(std::string(kCoreShutDown)));
  if (!jobs_->send(std::move(job))) return fail(CoreError::internal(std::string(kWriterStopped)));
  return {};
}

Core::~Core() {
  // Order matters: no more jobs, then the writer runs what is queued and commits, then the context
  // goes, and only then is the lock free for the next writer.
  if (jobs_) jobs_->close_senders();
  jobs_open_ = false;
  writer_.join();
  context_.reset();
  lock_file_.close();
}

Result<std::shared_ptr<Core>> open_library(const std::filesystem::path& folder, const AccessOptions& options,
                                           std::shared_ptr<const Clock> clock) {
  if (!clock) clock = std::make_shared<SystemClock>();
  if (folder.empty()) return fail(disk_error("an empty path cannot be made absolute"));
  std::error_code ec;
  std::filesystem::path library = std::filesystem::absolute(folder, ec).lexically_normal();
  if (ec) return fail(disk_error(ec.message()));
  if (library.has_relative_path() && library.filename().empty()) library = library.parent_path();

  if (Status made = ensure_state_dir(library); !made) return fail(made.error());

  platform::LockFile lock;
  if (auto e = platform::open_lock_file(lock_file(library).string(), lock)) return fail(disk_error(e.message()));
  platform::LockAttempt attempt;
  if (auto e = platform::try_lock(lock, attempt)) return fail(disk_error(e.message()));
  const bool writer = attempt == platform::LockAttempt::taken;
  if (writer) {
    (void)platform::rewrite_lock_content(lock, lock_holder_line(platform::current_process_id()));
    if (options.after_lock_taken) options.after_lock_taken();
  }

  auto context = std::make_shared<LibraryContext>(library, activity_log_file(library),
                                                  writer ? std::nullopt
                                                         : std::optional<std::string>(kReadOnlyText),
                                                  clock);
  auto engine = std::make_unique<Engine>(context, options.engine);
  engine->history_source = HistorySource{library, writer};
  // The blob ids of the files the index read, when the writer thread still compares them with HEAD.
  std::optional<BlobIds> outside_edits_due;
  if (writer) {
    if (auto s = ensure_library_dirs(library); !s) return fail(s.error());
    // The sweep's walk of projects also lists the Idrels' files, for the index below.
    IdrelListing listed;
    clear_git_locks(library, &listed);
    auto journal = open_journal(undo_db_file(library));
    if (!journal) return fail(journal.error());
    auto index = open_index(index_db_file(library));
    if (!index) return fail(index.error());
    // Writes the History never received must be settled before anything reads the files, so only
    // they make the open load Git; a clean Library leaves the rest of recovery to the writer thread.
    auto pending = journal->pending_writes();
    if (!pending) return fail(pending.error());
    if (!pending->empty()) {
      auto history = open_history(library);
      if (!history) return fail(history.error());
      if (auto s = recover_pending(library, *history, *journal, {}, nullptr, &*index); !s) return fail(s.error());
      engine->history.emplace(std::move(*history));
    } else if (history_exists(library)) {
      outside_edits_due.emplace();
    }
    // One read of each file serves both the index and that comparison. A recovery that finished a
    // write may have made files since the listing: the index then walks again.
    if (auto s = index->rebuild_index(library, outside_edits_due ? &*outside_edits_due : nullptr,
                                      pending->empty() ? &listed : nullptr);
        !s) {
      return fail(s.error());
    }
    engine->journal.emplace(std::move(*journal));
    engine->index.emplace(std::move(*index));
  } else {
    // A read-only view opens only what exists, and never under the holder's feet.
    if (auto index = open_index(index_db_file(library), /*read_only=*/true)) engine->index.emplace(std::move(*index));
  }

  auto core = std::make_shared<Core>(Core::Token{});
  core->context_ = context;
  core->options_ = options;
  core->jobs_ = std::make_shared<JobChannel<Job>>();
  core->jobs_open_ = true;
  // The thread alone owns the Engine from here on.
  auto body = [jobs = core->jobs_, engine = std::move(engine), stopped = core->writer_stopped_,
               outside_edits_due = std::move(outside_edits_due)]() mutable {
    writer_loop(std::move(jobs), std::move(engine), std::move(stopped), std::move(outside_edits_due));
  };
  if (auto e = platform::Thread::start(core->writer_, "ulvane-writer", options.writer_stack, std::move(body))) {
    core->jobs_open_ = false;
    return fail(disk_error(e.message()));
  }
  if (writer) core->lock_file_ = std::move(lock);
  return core;
}

Result<Json> submit_call(Core& core, std::string_view tool, Json args, const Caller& caller) {
  return submit<Result<Json>>(core, [tool = std::string(tool), args = std::move(args), caller,
                                     before = core.options().before_call](Engine& engine) mutable -> Result<Json> {
    if (before) before(tool);
    return call_tool(engine, tool, std::move(args), caller);
  });
}

Result<Json> submit_resource_read(Core& core, const ResourceEntry& file, const Caller& caller) {
  return submit<Result<Json>>(core, [args = Json{{"idrel", file.idrel}, {"path", file.path}}, caller](Engine& engine) mutable {
    return call_tool(engine, "idrel_read", std::move(args), caller, ReplyHints::none);
  });
}

Result<Json> submit_admin(Core& core, std::string_view command, Json args, const Caller& caller) {
  return submit<Result<Json>>(core, [command = std::string(command), args = std::move(args),
                                     caller](Engine& engine) mutable {
    return admin_command(engine, command, std::move(args), caller);
  });
}

Status submit_history_flush(Core& core) {
  return submit<Status>(core, [](Engine& engine) { return commit_pending(engine); });
}

Result<std::vector<ResourceEntry>> submit_resources(Core& core) {
  return submit<Result<std::vector<ResourceEntry>>>(
      core, [](Engine& engine) -> Result<std::vector<ResourceEntry>> {
        return list_resources(engine.library->root);
      });
}

void submit_connected(Core& core, const Caller& caller) {
  (void)submit<Status>(core, [key = bot_key(caller)](Engine& engine) -> Status {
    // A (re)connected session starts over: its next call is a first call again.
    engine.sessions.erase(key);
    return {};
  });
  emit_context_event(*core.context(), EventKind::bot_connected, caller.bot, std::nullopt, "", "connected");
}

std::vector<ResourceEntry> list_resources(const std::filesystem::path& library) {
  std::vector<ResourceEntry> out;
  for (const std::string& id : idrel_ids(library)) {
    const std::filesystem::path dir = idrel_dir(library, id);
    std::vector<std::string> paths;
    (void)walk_files(dir, dir, paths);
    std::sort(paths.begin(), paths.end());
    for (auto& p : paths) {
      if (is_in_log_folder(p)) continue;
      out.push_back({id, std::move(p)});
    }
  }
  return out;
}

std::vector<ResourceEntry> resource_entries_from_json(const Json& answer) {
  std::vector<ResourceEntry> list;
  if (!answer.is_array()) return list;
  for (const Json& e : answer) {
    if (e.is_array() && e.size() >= 2 && e[0].is_string() && e[1].is_string()) {
      list.push_back({e[0].get<std::string>(), e[1].get<std::string>()});
    }
  }
  return list;
}

}  // namespace ulvane
