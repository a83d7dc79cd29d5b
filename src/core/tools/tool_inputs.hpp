// The input record of each of the 23 tools: which members a call may carry, of which kind, and
// which are required. A missing optional member holds no value (not the same as an empty text);
// defaults named in the tool descriptions are the handlers' to apply. Records are plain values built
// for one call. Member names are the JSON names, except `for_` of CatchUpIn (JSON "for").
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/tools/chat_summary.hpp"

namespace ulvane {

// idrel_list
struct ListIn {
  std::optional<std::string> status;
  bool operator==(const ListIn&) const = default;
};

// idrel_brief
struct BriefIn {
  std::string idrel;
  std::optional<std::string> focus;
  std::optional<std::uint64_t> max_tokens;
  bool operator==(const BriefIn&) const = default;
};

// idrel_search
struct SearchIn {
  std::string query;
  std::optional<std::string> idrel;
  std::optional<std::string> kind;
  std::optional<std::uint64_t> limit;
  bool operator==(const SearchIn&) const = default;
};

// idrel_read
struct ReadIn {
  std::string idrel;
  std::string path;
  std::optional<std::string> section;
  std::optional<std::string> lines;
  bool operator==(const ReadIn&) const = default;
};

// idrel_note
struct NoteIn {
  std::string idrel;
  std::string text;
  std::optional<std::string> hint;
  bool operator==(const NoteIn&) const = default;
};

// idrel_update
struct UpdateIn {
  std::string idrel;
  std::string path;
  std::string section;
  std::string content;
  std::string mode;
  std::string base_hash;
  bool operator==(const UpdateIn&) const = default;
};

// idrel_write
struct WriteIn {
  std::string idrel;
  std::string path;
  std::string content;
  std::optional<std::string> base_hash;
  bool operator==(const WriteIn&) const = default;
};

// idrel_log
struct LogIn {
  std::string idrel;
  std::string text;
  std::optional<std::string> kind;
  std::optional<Refs> refs;
  bool operator==(const LogIn&) const = default;
};

// idrel_decide
struct DecideIn {
  std::string idrel;
  std::string title;
  std::string decision;
  std::string why;
  std::optional<std::string> supersedes;
  bool operator==(const DecideIn&) const = default;
};

// task_add
struct TaskAddIn {
  std::string idrel;
  std::string title;
  std::optional<std::string> detail;
  std::optional<std::string> priority;
  bool operator==(const TaskAddIn&) const = default;
};

// task_list
struct TaskListIn {
  std::string idrel;
  std::optional<std::string> status;
  bool operator==(const TaskListIn&) const = default;
};

// task_claim
struct TaskClaimIn {
  std::string idrel;
  std::string task_id;
  std::optional<std::int64_t> lease_minutes;
  bool operator==(const TaskClaimIn&) const = default;
};

// task_update
struct TaskUpdateIn {
  std::string idrel;
  std::string task_id;
  std::string note;
  bool operator==(const TaskUpdateIn&) const = default;
};

// task_complete
struct TaskCompleteIn {
  std::string idrel;
  std::string task_id;
  std::string result;
  bool operator==(const TaskCompleteIn&) const = default;
};

// idrel_handoff
struct HandoffIn {
  std::string idrel;
  std::string summary;
  std::vector<std::string> next_steps;
  std::optional<std::string> session_id;
  bool operator==(const HandoffIn&) const = default;
};

// idrel_create
struct CreateIn {
  std::string title;
  std::optional<std::string> goal;
  std::optional<std::string> folder;
  bool operator==(const CreateIn&) const = default;
};

// idrel_history
struct HistoryIn {
  std::string idrel;
  std::optional<std::string> path;
  std::optional<std::uint64_t> limit;
  bool operator==(const HistoryIn&) const = default;
};

// idrel_ingest_chat
struct IngestIn {
  std::string idrel;
  ChatSummary summary;
  std::optional<std::string> transcript;
  std::optional<std::string> source;
  std::optional<std::string> title;
  bool operator==(const IngestIn&) const = default;
};

// idrel_catch_up
struct CatchUpIn {
  std::string idrel;
  std::optional<std::string> for_;
  std::optional<std::uint64_t> max_tokens;
  bool operator==(const CatchUpIn&) const = default;
};

// idrel_ping
struct PingIn {
  bool operator==(const PingIn&) const = default;
};

// idrel_recall
struct RecallIn {
  std::string idrel;
  std::string task;
  std::optional<std::uint64_t> limit;
  bool operator==(const RecallIn&) const = default;
};

// idrel_focus
struct FocusIn {
  std::optional<std::string> project;  // also read under the name "idrel"
  std::string intent;
  std::string bot;
  std::optional<std::uint64_t> max_tokens;
  bool operator==(const FocusIn&) const = default;
};

// idrel_compress
struct CompressIn {
  std::string idrel;
  std::optional<std::string> action;
  std::optional<std::string> plan_id;
  std::optional<std::map<std::string, std::string>> summaries;
  std::optional<std::string> roll_id;
  bool operator==(const CompressIn&) const = default;
};


// One record per tool, in tool-table order: the index of a record is its tool's ToolId.
using ToolInput = std::variant<
    ListIn,
    BriefIn,
    SearchIn,
    ReadIn,
    NoteIn,
    UpdateIn,
    WriteIn,
    LogIn,
    DecideIn,
    TaskAddIn,
    TaskListIn,
    TaskClaimIn,
    TaskUpdateIn,
    TaskCompleteIn,
    HandoffIn,
    CreateIn,
    HistoryIn,
    IngestIn,
    CatchUpIn,
    PingIn,
    RecallIn,
    FocusIn,
    CompressIn>;

}  // namespace ulvane
