#include "core/access/backend.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "core/access/admin_command.hpp"
#include "core/access/lock_holder.hpp"
#include "core/access/pipe_client.hpp"
#include "core/access/pipe_dispatch.hpp"
#include "core/access/pipe_protocol.hpp"
#include "core/access/pipe_server.hpp"
#include "core/formats/library_layout.hpp"
#include "core/tools/tool_table.hpp"
#include "platform/lock_probe.hpp"
#include "platform/process.hpp"

namespace ulvane {

namespace {
constexpr int kMaxTries = 4;
// How often a write waiting for the holder looks at its socket and the lock again.
constexpr std::chrono::milliseconds kHolderPoll{20};

constexpr std::string_view kWriteLostText =
    "The Ulvane server that owned this library stopped while handling this write, so it may or may not have "
    "been saved. Check with idrel_read or idrel_history before retrying.";

using SteadyClock = std::chrono::steady_clock;

std::int64_t ticks(SteadyClock::time_point t) { return t.time_since_epoch().count(); }

}  // namespace

// The wait of one read-only mode for the lock's holder to answer, shared by the mode's copies.
struct HolderWait {
  SteadyClock::time_point started;
  std::atomic<std::int64_t> holder_seen;  // the last look that found the lock's holder running
  std::atomic<bool> over{false};
};

namespace {
template <class F>
auto run_guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    return fail(CoreError::internal(fmt::format("Tool task failed: {}.", e.what())));
  } catch (...) {
    return fail(CoreError::internal("Tool task failed: unknown fault."));
  }
}
}  // namespace

bool LibraryMode::awaits_holder() const { return waiting && !waiting->over.load(); }

std::string_view LibraryMode::word() const {
  switch (kind) {
    case Kind::local: return "local";
    case Kind::forwarding: return "forwarding";
    case Kind::read_only: return "read-only";
  }
  return "closed";
}

Backend::Backend(std::filesystem::path library, std::string program, AccessOptions options)
    : library_(std::move(library)), program_(std::move(program)), options_(std::move(options)) {}

Backend::~Backend() { release(); }

void Backend::note(std::string_view text) const {
  platform::write_to_stderr(fmt::format("{}: {}\n", program_, text));
}

void Backend::set_event_sink(EventSink sink) {
  EventSink old;
  {
    std::lock_guard lk(sink_mutex_);
    old = std::exchange(sink_, std::move(sink));
  }
}

Result<LibraryMode> Backend::attach(const std::optional<LibraryMode>& stale) {
  std::lock_guard lk(mode_mutex_);
  if (mode_) {
    if (!stale || !mode_->same_as(*stale)) return *mode_;
    mode_.reset();
  }
  {
    std::shared_ptr<PipeServer> old;
    {
      std::lock_guard plk(pipe_mutex_);
      old = std::move(pipe_server_);
    }
  }  // the old pipe server stops here

  Result<std::shared_ptr<Core>> opened = [&]() -> Result<std::shared_ptr<Core>> {
    try {
      return open_library(library_, options_);
    } catch (const std::exception& e) {
      return fail(CoreError::internal(fmt::format("Opening the library failed: {}.", e.what())));
    }
  }();
  if (!opened) return fail(opened.error());
  std::shared_ptr<Core> core = std::move(*opened);

  LibraryMode next;
  if (!core->read_only()) {
    next = become_holder(std::move(core));
  } else if (auto hello = pipe_hello(library_, options_.pipe)) {
    note(fmt::format("another Ulvane server (pid {}) holds this library; forwarding every call to it",
                     (*hello)->holder_pid()));
    core.reset();  // the only reference: the read-only Core closes here
    next = LibraryMode{LibraryMode::Kind::forwarding, nullptr, std::move(*hello), nullptr};
  } else {
    // Taken, and nobody answers yet: read-only for now, while the holder is given its time. The
    // read-only note is written if that time runs out.
    auto wait = std::make_shared<HolderWait>();
    wait->started = SteadyClock::now();
    wait->holder_seen = ticks(wait->started);
    next = LibraryMode{LibraryMode::Kind::read_only, std::move(core), nullptr, std::move(wait)};
  }
  mode_ = next;
  return next;
}

void Backend::settle_holder_wait(const LibraryMode& mode, const PipeError& last) {
  HolderWait* wait = mode.waiting.get();
  if (wait == nullptr || wait->over.load()) return;
  const auto now = SteadyClock::now();
  if (lock_holder_running(mode.core->library())) wait->holder_seen = ticks(now);
  const SteadyClock::time_point seen{SteadyClock::duration(wait->holder_seen.load())};
  // A running holder is waited for up to the long bound; the short one runs from the last time the
  // lock named one (a holder that has just taken the lock names itself a moment later).
  const auto until = std::min(wait->started + options_.pipe.holder_open, seen + options_.pipe.holder_start);
  if (now >= until && !wait->over.exchange(true)) note(fmt::format("{} ({})", kReadOnlyText, last.display()));
}

Result<LibraryMode> Backend::await_holder(LibraryMode mode) {
  while (mode.awaits_holder()) {
    std::this_thread::sleep_for(kHolderPoll);
    {
      // Released meanwhile: nothing left to wait for.
      std::lock_guard lk(mode_mutex_);
      if (!mode_) return mode;
    }
    auto next = current_mode();
    if (!next) return next;
    mode = std::move(*next);
  }
  return mode;
}

LibraryMode Backend::become_holder(std::shared_ptr<Core> core) {
  // This process holds the lock whether or not others can reach it.
  try {
    auto started = start_pipe_server(core);
    if (started) {
      note(fmt::format("holding the library lock; serving other Ulvane servers on {}", (*started)->name().string()));
      std::shared_ptr<PipeServer> server = std::move(*started);
      std::shared_ptr<PipeServer> previous;
      {
        std::lock_guard plk(pipe_mutex_);
        previous = std::exchange(pipe_server_, std::move(server));
      }
    } else {
      note(fmt::format("holding the library lock, but other servers can't forward here: {}",
                       core_error_display(started.error())));
    }
  } catch (const std::exception& e) {
    note(fmt::format("pipe start failed: {}", e.what()));
  }
  EventSink sink;
  {
    std::lock_guard slk(sink_mutex_);
    sink = sink_;
  }
  if (sink) sink(core);
  return LibraryMode{LibraryMode::Kind::local, std::move(core), nullptr, nullptr};
}

Result<LibraryMode> Backend::current_mode() {
  std::optional<LibraryMode> copy;
  {
    std::lock_guard lk(mode_mutex_);
    copy = mode_;
  }
  if (!copy) return attach(std::nullopt);
  if (copy->kind != LibraryMode::Kind::read_only) return *copy;
  // Read-only: look again, so the process recovers by itself once the holder answers or has gone.
  // A client made here only looks; it closes at once.
  std::optional<PipeError> unanswered;
  if (auto hello = pipe_hello(library_, options_.pipe); !hello) unanswered = std::move(hello.error());
  if (unanswered && !platform::probe_file_lock(lock_file(copy->core->library()))) {
    settle_holder_wait(*copy, *unanswered);
    return *copy;
  }
  return attach(copy);
}

ModeStatus Backend::mode_status() {
  std::optional<LibraryMode> copy;
  {
    std::lock_guard lk(mode_mutex_);
    copy = mode_;
  }
  if (!copy) return {"closed", "The library isn't open yet."};
  switch (copy->kind) {
    case LibraryMode::Kind::local:
      return {"local", "Ulvane has this library open; connected bots go through it."};
    case LibraryMode::Kind::forwarding:
      return {"forwarding",
              fmt::format("Another Ulvane (process {}) already has this library open, so the app reads and writes "
                          "through it. The orb shows the app's own calls only.",
                          copy->client ? copy->client->holder_pid() : 0)};
    case LibraryMode::Kind::read_only:
      return {"read-only",
              "Another Ulvane holds this library and isn't answering, so the app can read but not write for now."};
  }
  return {"closed", "The library isn't open yet."};
}

void Backend::release() {
  std::shared_ptr<PipeServer> server;
  {
    std::lock_guard plk(pipe_mutex_);
    server = std::move(pipe_server_);
  }
  server.reset();
  std::optional<LibraryMode> taken;
  {
    std::lock_guard lk(mode_mutex_);
    taken = std::exchange(mode_, std::nullopt);
  }
  taken.reset();  // the last reference to a Core waits for its writer and frees the lock
}

void Backend::forget_core(const Core* dead) {
  std::optional<LibraryMode> dropped;
  std::lock_guard lk(mode_mutex_);
  if (mode_ && mode_->core.get() == dead) dropped = std::exchange(mode_, std::nullopt);
}

template <class T>
Result<T> Backend::route(bool write, const std::function<Result<T>(Core&)>& local,
                         const std::function<Json()>& forward, const std::function<Result<T>(Json)>& from_holder) {
  auto mode = current_mode();
  if (!mode) return fail(mode.error());
  LibraryMode in_hand = std::move(*mode);
  std::optional<Json> forwarded;
  for (int tries = 0;; ++tries) {
    if (tries >= kMaxTries) return fail(CoreError::locked(std::string(kReadOnlyText)));
    if (write && in_hand.awaits_holder()) {
      // Refused only once the holder has had its time; reads go on meanwhile on the read-only view.
      auto waited = await_holder(std::move(in_hand));
      if (!waited) return fail(waited.error());
      in_hand = std::move(*waited);
    }
    if (in_hand.kind == LibraryMode::Kind::local || in_hand.kind == LibraryMode::Kind::read_only) {
      Result<T> answer = run_guarded([&] { return local(*in_hand.core); });
      if (in_hand.core->writer_stopped()) {
        // A job failed abnormally and took the writer with it: forget this Core, so that the next call
        // opens the Library afresh (recovering the pending work) once the last user lets go of it.
        const Core* dead = in_hand.core.get();
        in_hand = {};
        forget_core(dead);
      }
      return answer;
    }
    if (!forwarded) forwarded = forward();
    auto answer = pipe_request(*in_hand.client, *forwarded);
    if (answer) return from_holder(std::move(*answer));
    PipeError failed = std::move(answer.error());
    if (failed.kind == PipeErrorKind::Holder) return fail(std::move(failed.error));
    // Re-attach before anything else, also after the last try, so later calls start from a fresh mode.
    auto next = attach(in_hand);
    if (!next) return fail(next.error());
    in_hand = std::move(*next);
    if (failed.kind == PipeErrorKind::AnswerLost && write) {
      // The holder may have written it: sending it again could write it twice.
      note(failed.text);
      return fail(CoreError::internal(std::string(kWriteLostText)));
    }
  }
}

namespace {
Result<Json> as_is(Json v) { return v; }
}  // namespace

// The local run is the last use of the arguments (a forwarded request, if any, was built first from a
// copy), so it takes them.
Result<Json> Backend::route_call(std::string_view tool, Json args, const Caller& caller) {
  return route<Json>(
      is_write_tool(tool), [&](Core& core) { return submit_call(core, tool, std::move(args), caller); },
      [&] { return pipe_call_request(tool, args, caller); }, as_is);
}

Result<Json> Backend::route_admin(std::string_view command, Json args, const Caller& caller) {
  return route<Json>(
      is_admin_write(command), [&](Core& core) { return submit_admin(core, command, std::move(args), caller); },
      [&] { return pipe_admin_request(command, args, caller); }, as_is);
}

Result<std::vector<ResourceEntry>> Backend::route_resources() {
  return route<std::vector<ResourceEntry>>(
      false, [](Core& core) { return submit_resources(core); }, pipe_resources_request,
      [](Json pairs) -> Result<std::vector<ResourceEntry>> { return resource_entries_from_json(pairs); });
}

Result<Json> Backend::route_resource_read(const ResourceEntry& file, const Caller& caller) {
  return route<Json>(
      false, [&](Core& core) { return submit_resource_read(core, file, caller); },
      [&] { return pipe_resource_read_request(file.idrel, file.path, caller); }, as_is);
}

void Backend::route_connected(const Caller& caller) {
  (void)route<bool>(
      false,
      [&](Core& core) -> Result<bool> {
        submit_connected(core, caller);
        return true;
      },
      [&] { return pipe_connected_request(caller); }, [](Json) -> Result<bool> { return true; });
}

}  // namespace ulvane
