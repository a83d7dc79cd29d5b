// Walking the Library's history from HEAD, newest first with every commit before its parents
// (topological order, ties by commit time). The visitor sees each commit's short id, time, author,
// subject and message (texts with invalid UTF-8 replaced) and stops the walk by answering false.
// A history without commits is walked as empty; any other failure is "History error: <text>.".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/base/error.hpp"
#include "core/store/history.hpp"

namespace ulvane {

struct HistoryCommit {
  std::string commit;  // short id, 12 hex digits
  int64_t time = 0;
  int32_t offset_minutes = 0;
  std::string author;
  std::string subject;
  std::string message;
};

// The visitor answers whether the walk goes on; a failure it returns ends the walk and comes back.
using CommitVisitor = std::function<Result<bool>(const HistoryCommit&)>;

Status walk_history(History& history, const CommitVisitor& visit);

}  // namespace ulvane
