/*
 * Walks an input record's texts by recursing over its member tables and passing each string to a
 * callback. The public function visits the record held by the input and wraps the caller's visitor
 * once per member, adding that member's name. Overloads of walk then handle each kind of value,
 * and walk_record leads nested records back into them. A false from the callback is handed up
 * through every level, so nothing after it is visited.
 */
#include "core/tools/record_texts.hpp"

#include "core/tools/record_fields.hpp"

namespace ulvane {

namespace {

using detail::RecordInfo;
using Texts = std::function<bool(std::string_view)>;  // false ends the walk

// Declared ahead because the two call each other: walk enters nested records through walk_record,
// which calls walk for each member.
template <class R>
bool walk_record(const R& record, const Texts& texts);

bool walk(const std::string& s, const Texts& texts) { return texts(s); }
// An absent value yields true, since false would stop the walk and skip the members after it.
bool walk(const std::optional<std::string>& s, const Texts& texts) { return !s || texts(*s); }
bool walk(const std::optional<std::uint64_t>&, const Texts&) { return true; }
bool walk(const std::optional<std::int64_t>&, const Texts&) { return true; }
bool walk(const std::vector<std::string>& list, const Texts& texts) {
  for (const std::string& s : list) {
    if (!texts(s)) return false;
  }
  return true;
}
bool walk(const Steps& steps, const Texts& texts) {
  return std::visit([&](const auto& v) { return walk(v, texts); }, steps.value);
}
bool walk(const std::optional<Refs>& refs, const Texts& texts) {
  return !refs || std::visit([&](const auto& v) { return walk(v, texts); }, refs->value);
}
bool walk(const std::optional<std::map<std::string, std::string>>& map, const Texts& texts) {
  if (!map) return true;
  for (const auto& [key, value] : *map) {
    if (!texts(key) || !texts(value)) return false;
  }
  return true;
}
bool walk(const ChatSummary& summary, const Texts& texts) { return walk_record(summary, texts); }

// Decision, task and workflow items: the text shape, or the full record's own members.
template <class Item>
bool walk(const std::vector<Item>& items, const Texts& texts) {
  for (const Item& item : items) {
    const bool go = std::visit(
        [&](const auto& v) {
          // Chosen at compile time, because a plain string has no member table for walk_record to
          // follow.
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
            return texts(v);
          } else {
            return walk_record(v, texts);
          }
        },
        item.value);
    if (!go) return false;
  }
  return true;
}

template <class R>
bool walk_record(const R& record, const Texts& texts) {
  for (const auto& field : RecordInfo<R>::fields) {
    if (!std::visit([&](auto ptr) { return walk(record.*ptr, texts); }, field.ptr)) return false;
  }
  return true;
}

}  // namespace

void for_each_input_text(const ToolInput& input, const InputTextVisit& visit) {
  std::visit(
      [&](const auto& record) {
        using R = std::decay_t<decltype(record)>;
        for (const auto& field : RecordInfo<R>::fields) {
          const Texts texts = [&](std::string_view text) { return visit(field.name, text); };
          // This return leaves the visiting lambda, and with it the loop over the remaining
          // members.
          if (!std::visit([&](auto ptr) { return walk(record.*ptr, texts); }, field.ptr)) return;
        }
      },
      input);
}

}  // namespace ulvane
