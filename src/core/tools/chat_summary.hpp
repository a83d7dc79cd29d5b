// The two-shape values a bot may send either as a quick line of text or as a structured entry:
// the decision, task and workflow items of a chat summary, a workflow's steps, and a log line's refs.
// The JSON carries no tag; readers try the shapes in a fixed order and keep the text shape exactly
// as sent (no splitting, trimming or checking: that is the chat ingest's business).
// ChatSummary is the `summary` member of the idrel_ingest_chat input.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/json_text.hpp"

namespace ulvane {

struct DecisionItem {
  struct Full {
    std::optional<std::string> title;
    std::string decision;
    std::optional<std::string> why;
    bool operator==(const Full&) const = default;
  };
  std::variant<Full, std::string> value;  // Full (object) or Text (string), in trial order
  bool operator==(const DecisionItem&) const = default;
};

struct TaskItem {
  struct Full {
    std::string title;
    std::optional<std::string> detail;
    std::optional<std::string> priority;
    bool operator==(const Full&) const = default;
  };
  std::variant<Full, std::string> value;  // Full (object) or Text (string)
  bool operator==(const TaskItem&) const = default;
};

// A workflow's steps: Many (array of texts, tried first) or One (a single text).
struct Steps {
  std::variant<std::vector<std::string>, std::string> value;
  bool operator==(const Steps&) const = default;
};

struct WorkflowItem {
  struct Full {
    std::string name;
    Steps steps;
    bool operator==(const Full&) const = default;
  };
  std::variant<Full, std::string> value;  // Full (object) or Text (string)
  bool operator==(const WorkflowItem&) const = default;
};

// Related ids or paths of a log line: One (a text, tried first) or Many (array of texts).
struct Refs {
  std::variant<std::string, std::vector<std::string>> value;
  bool operator==(const Refs&) const = default;
};

struct ChatSummary {
  std::optional<std::string> state;
  std::vector<DecisionItem> decisions;  // the five lists are empty when left out
  std::vector<TaskItem> tasks;
  std::vector<WorkflowItem> workflows;
  std::vector<std::string> log;
  std::vector<std::string> questions;
  bool operator==(const ChatSummary&) const = default;
};

// Each reader consumes its value (texts are moved out). A failure is one message naming the record
// ("data did not match any variant of untagged enum TaskItem"); the reasons of the failed shapes are
// not reported.
std::expected<DecisionItem, std::string> read_decision_item(Json& v);
std::expected<TaskItem, std::string> read_task_item(Json& v);
std::expected<WorkflowItem, std::string> read_workflow_item(Json& v);
std::expected<Steps, std::string> read_steps(Json& v);
// Null gives nothing; any other value must be a text or an array of texts.
std::expected<std::optional<Refs>, std::string> read_refs(Json& v);

// Reads every element of a JSON array in order; the first failing element's message, unchanged,
// fails the whole list. The caller has already refused a value that is not an array.
template <class Item>
std::expected<std::vector<Item>, std::string> read_item_list(Json& array);

// The mirror of reading: Text as a string; Full as an object with every member (absent ones null).
Json item_to_json(const DecisionItem& item);
Json item_to_json(const TaskItem& item);
Json item_to_json(const WorkflowItem& item);

}  // namespace ulvane
