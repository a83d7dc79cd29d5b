/*
 * Turns the untagged two-shape values of a chat into typed records and back. A reader looks at the
 * JSON kind first, tries the structured or list shape only when the kind fits, and otherwise ends
 * in one shared message from no_variant. The item readers go through read_item, which
 * read_item_list also runs over an array, and item_to_json does the reverse. Readers move texts
 * out of the JSON they are given, so a value can be read once.
 */
#include "core/tools/chat_summary.hpp"

#include "core/tools/record_reader.hpp"

namespace ulvane {

namespace {

std::unexpected<std::string> no_variant(std::string_view record) {
  return std::unexpected("data did not match any variant of untagged enum " + std::string(record));
}

// Full first (an object, never an array by position), then Text (a string). Why the Full shape
// failed is not reported: the bot gets one message naming the record.
template <class Item>
std::expected<Item, std::string> read_item(Json& v) {
  using Full = typename Item::Full;
  // The check keeps arrays away from read_object_form: ["Use WAL"] skips both branches and fails,
  // rather than filling members by position.
  if (v.is_object()) {
    Full full{};
    if (detail::read_object_form(full, v)) return Item{std::move(full)};
  }
  if (v.is_string()) return Item{std::move(v.get_ref<std::string&>())};
  return no_variant(detail::RecordInfo<Full>::name);
}

Json optional_json(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

std::expected<DecisionItem, std::string> read_decision_item(Json& v) { return read_item<DecisionItem>(v); }
std::expected<TaskItem, std::string> read_task_item(Json& v) { return read_item<TaskItem>(v); }
std::expected<WorkflowItem, std::string> read_workflow_item(Json& v) { return read_item<WorkflowItem>(v); }

std::expected<Steps, std::string> read_steps(Json& v) {
  // A list that fails to read is not a string either, so it falls through to the message for
  // Steps.
  if (v.is_array()) {
    std::vector<std::string> many;
    if (detail::read_member(many, v)) return Steps{std::move(many)};
  }
  if (v.is_string()) return Steps{std::move(v.get_ref<std::string&>())};
  return no_variant("Steps");
}

std::expected<std::optional<Refs>, std::string> read_refs(Json& v) {
  // Null is a success holding an empty optional, which the caller can tell from the error.
  if (v.is_null()) return std::optional<Refs>{};
  if (v.is_string()) return Refs{std::move(v.get_ref<std::string&>())};
  if (v.is_array()) {
    std::vector<std::string> many;
    if (detail::read_member(many, v)) return Refs{std::move(many)};
  }
  return no_variant("Refs");
}

template <class Item>
std::expected<std::vector<Item>, std::string> read_item_list(Json& array) {
  std::vector<Item> list;
  list.reserve(array.size());
  for (Json& e : array) {
    auto item = read_item<Item>(e);
    if (!item) return std::unexpected(std::move(item.error()));
    list.push_back(std::move(*item));
  }
  return list;
}

// The template's body is visible here only, so a list of a further item type needs its own line.
template std::expected<std::vector<DecisionItem>, std::string> read_item_list<DecisionItem>(Json&);
template std::expected<std::vector<TaskItem>, std::string> read_item_list<TaskItem>(Json&);
template std::expected<std::vector<WorkflowItem>, std::string> read_item_list<WorkflowItem>(Json&);

Json item_to_json(const DecisionItem& item) {
  if (const auto* text = std::get_if<std::string>(&item.value)) return *text;
  const auto& f = std::get<DecisionItem::Full>(item.value);
  return Json{{"title", optional_json(f.title)}, {"decision", f.decision}, {"why", optional_json(f.why)}};
}

Json item_to_json(const TaskItem& item) {
  if (const auto* text = std::get_if<std::string>(&item.value)) return *text;
  const auto& f = std::get<TaskItem::Full>(item.value);
  return Json{{"title", f.title}, {"detail", optional_json(f.detail)}, {"priority", optional_json(f.priority)}};
}

Json item_to_json(const WorkflowItem& item) {
  if (const auto* text = std::get_if<std::string>(&item.value)) return *text;
  const auto& f = std::get<WorkflowItem::Full>(item.value);
  // A single text goes out as a string, not as a list of one, so the shape that was read survives
  // the round trip.
  Json steps;
  if (const auto* one = std::get_if<std::string>(&f.steps.value)) {
    steps = *one;
  } else {
    steps = std::get<std::vector<std::string>>(f.steps.value);
  }
  return Json{{"name", f.name}, {"steps", std::move(steps)}};
}

}  // namespace ulvane
