#include "core/access/backend.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "core/access/admin_command.hpp"
#include "core/tools/tool_table.hpp"
#include "platform/lock_probe.hpp"

namespace ulvane {

namespace {
constexpr int kMaxTries = 4;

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

Backend::Backend(std::filesystem::path library, std::string program)
    : library_(std::move(library)), program_(std::move(program)) {}

Backend::~Backend() { release(); }

void Backend::note(std::string_view text) const {
  std::string line = fmt::format("{}: {}\n", program_, text);
  (void)!::write(2, line.data(), line.size());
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
      return open_library(library_);
    } catch (const std::exception& e) {
      return fail(CoreError::internal(fmt::format("Opening the library failed: {}.", e.what())));
    }
  }();
  if (!opened) return fail(opened.error());
  std::shared_ptr<Core> core = std::move(*opened);

  LibraryMode next;
  if (!core->read_only()) {
    // Serving other processes over the pipe comes with the Library pipe; this process holds the
    // lock either way.
    EventSink sink;
    {
      std::lock_guard slk(sink_mutex_);
      sink = sink_;
    }
    if (sink) sink(core);
    next = LibraryMode{LibraryMode::Kind::local, std::move(core), nullptr};
  } else {
    note(fmt::format("{} ({})", kReadOnlyText, "no other Ulvane server answered for this library"));
    next = LibraryMode{LibraryMode::Kind::read_only, std::move(core), nullptr};
  }
  mode_ = next;
  return next;
}

Result<LibraryMode> Backend::current_mode() {
  std::optional<LibraryMode> copy;
  {
    std::lock_guard lk(mode_mutex_);
    copy = mode_;
  }
  if (!copy) return attach(std::nullopt);
  if (copy->kind != LibraryMode::Kind::read_only) return *copy;
  // Read-only: look again, so the process recovers by itself once the holder has gone.
  if (!platform::probe_file_lock(copy->core->library() / ".ulvane" / "lock")) return *copy;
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
              "Another Ulvane (process 0) already has this library open, so the app reads and writes through it. "
              "The orb shows the app's own calls only."};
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
Result<T> Backend::route(bool write, const std::function<Result<T>(Core&)>& local) {
  (void)write;
  auto mode = current_mode();
  if (!mode) return fail(mode.error());
  LibraryMode in_hand = std::move(*mode);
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
    return fail(CoreError::internal("Forwarding to another Ulvane server is not available in this build."));
  }
}

Result<Json> Backend::route_call(std::string_view tool, Json args, const Caller& caller) {
  const std::string name(tool);
  return route<Json>(is_write_tool(name), [&](Core& core) { return submit_call(core, name, args, caller); });
}

Result<Json> Backend::route_admin(std::string_view command, Json args, const Caller& caller) {
  const std::string name(command);
  return route<Json>(is_admin_write(name), [&](Core& core) { return submit_admin(core, name, args, caller); });
}

Result<std::vector<ResourceEntry>> Backend::route_resources() {
  return route<std::vector<ResourceEntry>>(false, [](Core& core) { return submit_resources(core); });
}

void Backend::route_connected(const Caller& caller) {
  (void)route<bool>(false, [&](Core& core) -> Result<bool> {
    submit_connected(core, caller);
    return true;
  });
}

}  // namespace ulvane
