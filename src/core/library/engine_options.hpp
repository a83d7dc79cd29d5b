// What the writer's Engine can be given from outside: the batch and retry timings of the history
// batch, and hooks that stand in for the monotonic clock or make one effect of a write fail. The
// defaults are the programs' own; the hooks are empty there. Tests pass short timings and fill the
// hooks, so the time-outs and failures they prove run fast and on demand.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "core/base/error.hpp"
#include "core/store/crash_point.hpp"

namespace ulvane {

using MonoClock = std::chrono::steady_clock;
using MonoTime = MonoClock::time_point;

struct EngineOptions {
  // A batch is committed once its first or latest write is this old.
  std::chrono::milliseconds batch_window{5000};
  // A full batch is committed before the next write joins it.
  std::size_t batch_max_writes = 64;
  // After a failed batch commit: the first pause, doubled up to the longest.
  std::chrono::milliseconds commit_retry_first{5000};
  std::chrono::milliseconds commit_retry_max{60000};
  // A step of journal compaction waits until the writer has had no job for this long: a step writes
  // History objects, and one begun in the gap between a client's calls would hold up the next call.
  std::chrono::milliseconds compaction_quiet{25};
  // Under steady traffic a step still runs once this long after the last one, so compaction never waits
  // for a quiet that does not come.
  std::chrono::milliseconds compaction_patience{1000};

  // Replaces the monotonic clock that batching reads.
  std::function<MonoTime()> monotonic_now;
  // Asked before each effect of a write: "journal", "file" (per path), "index" (per path), "commit",
  // "commit-id" (before the journal stores a batch's commit);
  // "zip" (the archive's path) before a chat transcript is zipped; and "read" (".ulvane/<name>")
  // before a state JSON file is read.
  // An error returned stands for that effect's failure; the effect is then not attempted.
  std::function<std::optional<CoreError>(std::string_view step, std::string_view path)> fault;
  // Handed each named place of a guarded write ("write:after-journal", "write:after-file" after each
  // file, "write:after-index") and of a history commit ("commit:before-id", once Git holds the commit
  // and before the journal stores its id); a test's hook ends the process there, as a power cut would.
  CrashHook crash;
};

}  // namespace ulvane
