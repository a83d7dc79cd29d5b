// A process's one handle on its Library. It attaches on first use: as the lock holder (Local), or,
// when another process holds the lock, as a forwarder to it or a read-only reader. It re-attaches
// when a mode goes stale and looks again on every use while read-only, so the process recovers by
// itself when the holder comes or goes. Every tool call and administration command goes through
// route_call / route_admin.
//
// A lock that is taken while nobody answers on the socket is most often a holder still opening the
// Library (or one that has just taken over): the mode is then read-only for a while but waits for the
// holder. Reads run on the read-only view at once; writes wait, with no lock of the Backend held,
// until the holder answers (then they are forwarded), the lock comes free (then this process takes it)
// or the wait runs out (see kHolderOpenWait): only then is a write refused as read-only.
//
// Our callers are plain threads (MCP request threads, pipe threads), so the mode lock is an ordinary
// mutex held by attach for a whole attachment, and blocking work runs on the calling thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/access/core.hpp"

namespace ulvane {

class PipeClient;
class PipeServer;
struct HolderWait;
struct PipeError;

struct LibraryMode {
  enum class Kind { local, forwarding, read_only };
  Kind kind = Kind::local;
  std::shared_ptr<Core> core;          // local, read_only
  std::shared_ptr<PipeClient> client;  // forwarding
  std::shared_ptr<HolderWait> waiting;  // read_only, while the holder is waited for

  // Same variant and the same shared object; equal contents do not count.
  bool same_as(const LibraryMode& o) const { return kind == o.kind && core == o.core && client == o.client; }
  std::string_view word() const;
  // Read-only only until the holder answers: a write waits rather than being refused.
  bool awaits_holder() const;
};

struct ModeStatus {
  std::string mode;
  std::string message;
};

class Backend {
 public:
  using EventSink = std::function<void(std::shared_ptr<Core>)>;

  Backend(std::filesystem::path library, std::string program, AccessOptions options = {});
  ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  const std::filesystem::path& library() const { return library_; }
  const std::string& program() const { return program_; }

  void set_event_sink(EventSink sink);
  Result<LibraryMode> current_mode();
  Result<LibraryMode> attach(const std::optional<LibraryMode>& stale);
  ModeStatus mode_status();
  void release();

  Result<Json> route_call(std::string_view tool, Json args, const Caller& caller);
  Result<Json> route_admin(std::string_view command, Json args, const Caller& caller);
  Result<std::vector<ResourceEntry>> route_resources();
  Result<Json> route_resource_read(const ResourceEntry& file, const Caller& caller);
  void route_connected(const Caller& caller);

 private:
  // One routed operation: runs `local` on a Core, or sends the request `forward` builds to the holder
  // and reads its answer with `from_holder`, retrying after re-attachment as the routing rules say.
  // The request is built only when the call is forwarded, at most once.
  template <class T>
  Result<T> route(bool write, const std::function<Result<T>(Core&)>& local, const std::function<Json()>& forward,
                  const std::function<Result<T>(Json)>& from_holder);

  // Starts serving the Library whose lock `core` holds and hands it to the event sink.
  LibraryMode become_holder(std::shared_ptr<Core> core);
  // For a write: looks again until `mode` no longer waits for the holder, and gives the mode then.
  Result<LibraryMode> await_holder(LibraryMode mode);
  // Ends the wait of a read-only mode once its time is up (the one that ends it writes the note).
  void settle_holder_wait(const LibraryMode& mode, const PipeError& last);
  void note(std::string_view text) const;
  void forget_core(const Core* dead);

  std::filesystem::path library_;
  std::string program_;
  AccessOptions options_;
  std::mutex mode_mutex_;
  std::optional<LibraryMode> mode_;
  std::mutex pipe_mutex_;
  std::shared_ptr<PipeServer> pipe_server_;
  std::mutex sink_mutex_;
  EventSink sink_;
};

}  // namespace ulvane
