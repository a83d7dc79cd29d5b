// Opening a Library and its writer thread. `open_library` takes the Library's lock (or, when another
// process holds it, gives a read-only view), opens the stores, builds the Engine and starts the thread
// "ulvane-writer" that alone owns it. Every later piece of work reaches the Engine as a Job through one
// of the submitters below, which block until the job has answered.
//
// Dropping the last reference to a Core closes its job queue, waits for the writer thread to run the
// jobs still queued and commit the pending history, and only then frees the lock. It blocks; it must
// never run on the writer thread itself (no job holds a reference to its Core).
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/access/access_options.hpp"
#include "core/access/job_channel.hpp"
#include "core/base/error.hpp"
#include "core/base/json_text.hpp"
#include "core/base/caller.hpp"
#include "platform/library_lock.hpp"
#include "platform/thread.hpp"

namespace ulvane {

class Clock;
struct Engine;
struct LibraryContext;

// One piece of work for the writer thread; it owns its inputs and its reply channel.
using Job = std::move_only_function<void(Engine&)>;

// The read-only text: a read-only Core's message and the routing's answer after four failed tries.
inline constexpr std::string_view kReadOnlyText =
    "Another Ulvane server is already writing to this library, so this one is read-only. Close the other "
    "server (or wait for it to exit) and retry; reads still work.";

struct ResourceEntry {
  std::string idrel;
  std::string path;  // Idrel-relative, "/" separators
  bool operator==(const ResourceEntry&) const = default;
};

class Core {
  struct Token {};

 public:
  explicit Core(Token) {}
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
  ~Core();

  const std::shared_ptr<LibraryContext>& context() const { return context_; }
  const AccessOptions& options() const { return options_; }
  const std::filesystem::path& library() const;
  const std::optional<std::string>& read_only() const;
  bool holds_lock() const { return lock_file_.is_open(); }
  // True once the writer thread has ended on its own (a job failed abnormally): the Core serves no more.
  bool writer_stopped() const { return writer_stopped_->load(); }

  // Queues a job; false with the submitter's error when the Core is shut down or the writer is gone.
  Status send(Job job);

 private:
  friend Result<std::shared_ptr<Core>> open_library(const std::filesystem::path& folder,
                                                    const AccessOptions& options,
                                                    std::shared_ptr<const Clock> clock);

  std::shared_ptr<LibraryContext> context_;
  AccessOptions options_;
  std::shared_ptr<JobChannel<Job>> jobs_;
  bool jobs_open_ = false;
  platform::Thread writer_;
  platform::LockFile lock_file_;
  std::shared_ptr<std::atomic<bool>> writer_stopped_ = std::make_shared<std::atomic<bool>>(false);
};

// Opens the Library folder (created when missing). Blocking. The Engine dates every write by `clock`:
// the system clock unless one is given (the demo Library's settable one).
Result<std::shared_ptr<Core>> open_library(const std::filesystem::path& folder, const AccessOptions& options = {},
                                           std::shared_ptr<const Clock> clock = nullptr);

// The submitters. Each blocks until its job has answered; none has a time limit.
Result<Json> submit_call(Core& core, std::string_view tool, Json args, const Caller& caller);
// idrel_read of one resource file, without hints or any change to the session's hint state.
Result<Json> submit_resource_read(Core& core, const ResourceEntry& file, const Caller& caller);
Result<Json> submit_admin(Core& core, std::string_view command, Json args, const Caller& caller);
Status submit_history_flush(Core& core);
Result<std::vector<ResourceEntry>> submit_resources(Core& core);
// Forgets the bot session's hint state, then records a bot_connected event. Never fails.
void submit_connected(Core& core, const Caller& caller);

// The resource listing that the resources job runs: every .md file of every Idrel, logs left out.
std::vector<ResourceEntry> list_resources(const std::filesystem::path& library);
// The listing as the lock holder answers it over the pipe: every element that is an array whose first
// two items are strings gives an entry (later items are ignored); anything else is skipped; a value
// that is not an array gives nothing.
std::vector<ResourceEntry> resource_entries_from_json(const Json& answer);

// Writer-side failure texts.
inline constexpr std::string_view kCoreShutDown = "Ulvane core is shut down.";
inline constexpr std::string_view kWriterStopped = "Ulvane writer stopped.";
inline constexpr std::string_view kJobCrashed =
    "That operation crashed inside Ulvane; nothing more was written. Please report it.";

}  // namespace ulvane
