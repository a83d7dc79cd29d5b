#include "core/access/pipe_server.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>

#include "core/access/pipe_protocol.hpp"
#include "core/tools/tool_error.hpp"
#include "platform/thread.hpp"

namespace ulvane {

namespace {

// Pauses of the accept loop after a failed accept or thread start; the stop signal cuts them short.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(50);
constexpr auto kSpawnRetryPause = std::chrono::milliseconds(20);
constexpr int kListenBacklog = 64;

struct Connection {
  platform::LocalStream stream;
  bool closed = false;  // under PipeServerState::mutex; the stream is closed only under that lock
};

}  // namespace

struct PipeServerState {
  std::shared_ptr<platform::StopSignal> stop;
  PipeDispatch dispatch;
  PipeTimings timings;

  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  std::list<std::shared_ptr<Connection>> connections;  // one per connection thread still running
};

namespace {

Json error_answer(const CoreError& e) { return pipe_reply_failure(nullptr, error_json(e)); }

void serve_connection(std::shared_ptr<PipeServerState> state, std::shared_ptr<Connection> conn) {
  platform::set_current_thread_name("ulvane-pipe-io");
  platform::LocalStream& stream = conn->stream;
  // No stop signal in these waits: a stopping server ends an idle read by no longer receiving (the read
  // then sees the end of the stream), and a request it has read is answered.
  for (;;) {
    FrameRead r = read_frame(stream, std::nullopt, nullptr, state->timings.frame_body);
    if (r.kind != FrameReadKind::value && r.kind != FrameReadKind::error) break;
    if (r.kind == FrameReadKind::error) {
      // The stream position is lost after a bad frame: answer once, then end the connection.
      (void)write_frame(stream, error_answer(CoreError::invalid("Bad message on the Ulvane pipe: " + r.error + ".")),
                        platform::deadline_after(state->timings.reply_write));
      break;
    }
    Json answer;
    try {
      answer = state->dispatch(std::move(r.value));
    } catch (const std::exception& e) {
      answer = error_answer(CoreError::internal(fmt::format("Pipe task failed: {}.", e.what())));
    } catch (...) {
      answer = error_answer(CoreError::internal("Pipe task failed: unknown failure."));
    }
    if (!write_frame(stream, answer, platform::deadline_after(state->timings.reply_write))) break;
  }
  std::lock_guard lock(state->mutex);
  conn->closed = true;
  stream.close();
  state->connections.remove(conn);
  state->changed.notify_all();
}

void accept_loop(const std::shared_ptr<PipeServerState>& state, platform::LocalListener& listener) {
  const platform::StopSignal* stop = state->stop.get();
  const uid_t own_uid = platform::effective_user_id();
  for (;;) {
    {
      std::unique_lock lock(state->mutex);
      state->changed.wait(lock, [&] { return state->stopping || state->connections.size() < kMaxPipeConnections; });
      if (state->stopping) return;
    }
    auto accepted = listener.accept(std::nullopt, stop);
    if (!accepted) {
      if (accepted.error() == std::errc::operation_canceled) return;
      if (stop->wait_for(kAcceptRetryPause)) return;
      continue;
    }
    // The folder and the file already keep other users out; a peer that got in all the same (a
    // privileged process of another user) is closed unread.
    auto peer = accepted->peer();
    if (!peer || peer->uid != own_uid) continue;

    auto conn = std::make_shared<Connection>();
    conn->stream = std::move(*accepted);
    {
      std::lock_guard lock(state->mutex);
      state->connections.push_back(conn);
    }
    try {
      std::thread(serve_connection, state, conn).detach();
    } catch (const std::system_error&) {
      {
        std::lock_guard lock(state->mutex);
        state->connections.remove(conn);
        conn->closed = true;
        conn->stream.close();
      }
      if (stop->wait_for(kSpawnRetryPause)) return;
    }
  }
}

void pipe_thread_body(std::shared_ptr<PipeServerState> state, platform::LocalListener listener) {
  platform::set_current_thread_name("ulvane-pipe");
  accept_loop(state, listener);
  listener.close();  // removes the socket file: no new client finds it

  // The accept loop has ended on this thread, so the list is complete: every connection stops
  // receiving, answers what it has read, and ends.
  std::unique_lock lock(state->mutex);
  for (auto& c : state->connections) {
    if (!c->closed) c->stream.stop_receiving();
  }
  state->changed.wait(lock, [&] { return state->connections.empty(); });
}

}  // namespace

Result<std::unique_ptr<PipeServer>> PipeServer::start(std::filesystem::path socket_path, PipeDispatch dispatch,
                                                     const PipeTimings& timings) {
  auto cannot_open = [&](const std::string& error) {
    return fail(CoreError::internal(fmt::format("Couldn't open the Ulvane pipe {}: {}.", socket_path.string(), error)));
  };
  if (auto ok = platform::check_user_socket_folder(socket_path.parent_path()); !ok) return cannot_open(ok.error());
  auto stop = platform::StopSignal::create();
  if (!stop) return cannot_open(platform::error_text(stop.error()));
  auto listener = platform::LocalListener::listen(socket_path, kListenBacklog);
  if (!listener) return cannot_open(platform::error_text(listener.error()));

  auto state = std::make_shared<PipeServerState>();
  state->stop = std::move(*stop);
  state->dispatch = std::move(dispatch);
  state->timings = timings;

  std::unique_ptr<PipeServer> server(new PipeServer());
  server->name_ = std::move(socket_path);
  server->state_ = state;
  try {
    server->thread_ = std::thread(pipe_thread_body, state, std::move(*listener));
  } catch (const std::system_error& e) {
    return fail(disk_error(e.code().message()));
  }
  return server;
}

PipeServer::~PipeServer() {
  if (!state_) return;
  state_->stop->fire();
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace ulvane
