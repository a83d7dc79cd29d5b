/*
 * Builds a tool's input schema by walking the RecordInfo field list of its record. tool_document
 * starts at the root, record_schema goes through the fields, member_schema picks a KindSchema from
 * the member's C++ type, and nested records lead back into record_schema. A document is built anew
 * on each call and shares no state. Presence, not the C++ type, decides whether a member accepts
 * null or is required.
 */
#include "core/tools/input_schemas.hpp"

#include <type_traits>
#include <utility>

#include "core/tools/record_fields.hpp"
#include "core/tools/tool_table.hpp"

namespace ulvane {

namespace {

using detail::Presence;
using detail::RecordInfo;

// Declared early because item_schema and KindSchema<ChatSummary> call it, while its own body needs
// them through member_schema.
template <class R>
Json record_schema();

Json text_schema() { return Json{{"type", "string"}}; }
Json text_list_schema() { return Json{{"type", "array"}, {"items", text_schema()}}; }

Json any_of(Json a, Json b) { return Json{{"anyOf", Json::array({std::move(a), std::move(b)})}}; }

Json described(Json schema, std::string_view description) {
  schema["description"] = description;
  return schema;
}

// The item shapes in trial order: Full, then Text.
template <class Item>
Json item_schema() {
  Json text = text_schema();
  if constexpr (std::is_same_v<Item, DecisionItem>) text = described(text, "\"decision | why: reason\"");
  if constexpr (std::is_same_v<Item, WorkflowItem>) text = described(text, "\"name: step; step\"");
  return any_of(record_schema<typename Item::Full>(), std::move(text));
}

// Left without a body, so a member kind that has no specialization stops the build instead of
// getting a wrong schema.
template <class T>
struct KindSchema;
template <>
struct KindSchema<std::string> {
  static Json get() { return text_schema(); }
};
template <>
struct KindSchema<std::uint64_t> {
  static Json get() { return Json{{"type", "integer"}, {"format", "uint"}, {"minimum", 0}}; }
};
template <>
struct KindSchema<std::int64_t> {
  static Json get() { return Json{{"type", "integer"}, {"format", "int64"}}; }
};
template <>
struct KindSchema<std::vector<std::string>> {
  static Json get() { return text_list_schema(); }
};
// Matches vectors of items; a vector of std::string takes the full specialization above.
template <class Item>
struct KindSchema<std::vector<Item>> {
  static Json get() { return Json{{"type", "array"}, {"items", item_schema<Item>()}}; }
};
template <>
struct KindSchema<std::map<std::string, std::string>> {
  static Json get() { return Json{{"type", "object"}, {"additionalProperties", text_schema()}}; }
};
template <>
struct KindSchema<ChatSummary> {
  static Json get() { return record_schema<ChatSummary>(); }
};
template <>
struct KindSchema<Steps> {  // Many first
  static Json get() { return any_of(text_list_schema(), text_schema()); }
};
template <>
struct KindSchema<Refs> {  // One first
  static Json get() { return any_of(text_schema(), text_list_schema()); }
};
// Only unwraps the type; null is added later by member_schema.
template <class T>
struct KindSchema<std::optional<T>> {
  static Json get() { return KindSchema<T>::get(); }
};

// Lets a member's schema accept null as well.
Json nullable(Json schema) {
  // An anyOf that already offers null is returned as it is, so no second null gets in.
  if (schema.size() == 1 && schema.contains("anyOf")) {
    for (const Json& alt : schema["anyOf"]) {
      const auto t = alt.find("type");
      if (t == alt.end()) continue;
      if (*t == "null" || (t->is_array() && std::find(t->begin(), t->end(), Json("null")) != t->end())) {
        return schema;
      }
    }
  }
  // These keywords have no single type to extend, so the schema is wrapped: refs becomes an anyOf
  // of its own text-or-list anyOf and null.
  for (const char* key : {"anyOf", "allOf", "oneOf", "if", "$ref"}) {
    if (schema.contains(key)) return any_of(std::move(schema), Json{{"type", "null"}});
  }
  const auto t = schema.find("type");
  // A plain type grows into a list: "string" becomes ["string", "null"].
  if (t != schema.end() && t->is_string() && *t != "null") {
    *t = Json::array({*t, "null"});
  } else if (t != schema.end() && t->is_array() && std::find(t->begin(), t->end(), Json("null")) == t->end()) {
    t->push_back("null");
  }
  return schema;
}

template <class R>
Json member_schema(const detail::Field<R>& f) {
  // The variant holds a pointer to member whose type names the kind; it is used only inside
  // decltype, so no record object is needed.
  return std::visit(
      [&](auto ptr) {
        using T = std::remove_cvref_t<decltype(std::declval<R&>().*ptr)>;
        Json s = KindSchema<T>::get();
        // Runs before the description is set, since nullable looks for a schema with anyOf as its
        // sole key and may wrap it, which would leave the description on the inner part. An
        // optional text such as the `title` of DecisionItem ends as {"type": ["string", "null"],
        // "default": null}.
        if (f.presence == Presence::optional) s = nullable(std::move(s));
        if (!f.description.empty()) s["description"] = f.description;
        if (f.presence == Presence::optional && !std::is_same_v<T, std::optional<Refs>>) s["default"] = nullptr;
        if (f.presence == Presence::empty_when_absent) s["default"] = Json::array();
        return s;
      },
      f.ptr);
}

template <class R>
Json record_schema() {
  Json properties = Json::object();
  Json required = Json::array();
  for (const auto& f : RecordInfo<R>::fields) {
    properties[std::string(f.name)] = member_schema(f);
    if (f.presence == Presence::required) required.push_back(f.name);
  }
  Json schema{{"type", "object"}, {"properties", std::move(properties)}};
  // PingIn has no fields, so its schema has no "required" key.
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

template <class R>
Json tool_document() {
  Json doc = record_schema<R>();
  // Every root must read as an object schema, whatever the record: MCP clients reject the whole
  // tool list over a single root without "type" "object".
  if (!doc.contains("type")) doc["type"] = "object";
  if (!doc.contains("properties")) doc["properties"] = Json::object();
  return doc;
}

using DocumentBuilder = Json (*)();

template <std::size_t... I>
constexpr std::array<DocumentBuilder, sizeof...(I)> make_builders(std::index_sequence<I...>) {
  return {&tool_document<std::variant_alternative_t<I, ToolInput>>...};
}

constexpr auto kBuilders = make_builders(std::make_index_sequence<kToolCount>{});

}  // namespace

Json empty_object_schema() { return Json{{"type", "object"}, {"properties", Json::object()}}; }

Json tool_input_schema(ToolId tool) { return kBuilders[static_cast<std::size_t>(tool)](); }

std::optional<Json> tool_input_schema(std::string_view tool_name) {
  const auto id = find_tool(tool_name);
  if (!id) return std::nullopt;
  return tool_input_schema(*id);
}

}  // namespace ulvane
