#include "core/access/backend.hpp"

#include <thread>

#include <fmt/format.h>

#include "core/access/admin_command.hpp"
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
// How often a forwarder waiting for a new holder looks at its socket again.
constexpr std::chrono::milliseconds kHolderPoll{20};

constexpr std::string_view kWriteLostText =
    "The Ulvane server that owned this library stopped while handling this write, so it may or may not have "
    "been saved. Check with idrel_read or idrel_history before retrying.";

// What waiting for a new holder's socket came to: it answered, the lock came free, or the time ran out
// (then `last_error` is the last hello's failure).
struct HolderWait {
  enum Outcome { answered, lock_free, timed_out } outcome = timed_out;
  std::shared_ptr<PipeClient> client;
  PipeError last_error;
};

HolderWait wait_for_holder(const std::filesystem::path& library, const PipeTimings& timings,
                           std::chrono::steady_clock::time_point until, PipeError failed) {
  HolderWait waited{HolderWait::timed_out, nullptr, std::move(failed)};
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kHolderPoll);
    auto hello = pipe_hello(library, timings);
    if (hello) return {HolderWait::answered, std::move(*hello), {}};
    waited.last_error = std::move(hello.error());
    // The holder let go (or never got its Library open): the lock may be this process's to take.
    if (platform::probe_file_lock(lock_file(library))) return {HolderWait::lock_free, nullptr, {}};
  }
  return waited;
}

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

  // A re-attachment follows a holder that went away. Its successor takes the lock before it opens its
  // socket, so a lock that is held while nobody answers yet is waited out for a while: a write that
  // comes meanwhile is held here and forwarded once the new holder answers, rather than refused as if
  // no writer were there. A first attachment takes what it finds.
  const bool take_over = stale.has_value();
  std::optional<std::chrono::steady_clock::time_point> wait_until;
  LibraryMode next;
  for (;;) {
    Result<std::shared_ptr<Core>> opened = [&]() -> Result<std::shared_ptr<Core>> {
      try {
        return open_library(library_, options_);
      } catch (const std::exception& e) {
        return fail(CoreError::internal(fmt::format("Opening the library failed: {}.", e.what())));
      }
    }();
    if (!opened) return fail(opened.error());
    std::shared_ptr<Core> core = std::move(*opened);

    if (!core->read_only()) {
      next = become_holder(std::move(core));
      break;
    }
    auto hello = pipe_hello(library_, options_.pipe);
    if (!hello && take_over) {
      if (!wait_until) wait_until = std::chrono::steady_clock::now() + options_.pipe.holder_start;
      HolderWait waited = wait_for_holder(core->library(), options_.pipe, *wait_until, std::move(hello.error()));
      if (waited.outcome == HolderWait::lock_free) continue;  // open again: this process may take the lock
      if (waited.outcome == HolderWait::answered) hello = std::move(waited.client);
      else hello = std::unexpected(std::move(waited.last_error));
    }
    if (hello) {
      note(fmt::format("another Ulvane server (pid {}) holds this library; forwarding every call to it",
                       (*hello)->holder_pid()));
      core.reset();  // the only reference: the read-only Core closes here
      next = LibraryMode{LibraryMode::Kind::forwarding, nullptr, std::move(*hello)};
    } else {
      note(fmt::format("{} ({})", kReadOnlyText, hello.error().display()));
      next = LibraryMode{LibraryMode::Kind::read_only, std::move(core), nullptr};
    }
    break;
  }
  mode_ = next;
  return next;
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
  return LibraryMode{LibraryMode::Kind::local, std::move(core), nullptr};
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
  // A client made here only looks; it closes when this returns.
  if (!pipe_hello(library_, options_.pipe) && !platform::probe_file_lock(lock_file(copy->core->library()))) return *copy;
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
