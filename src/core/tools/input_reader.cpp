/*
 * Converts a tool call's JSON into the matching ToolInput alternative and words the failures.
 * Control runs from read_tool_input to parse_tool_arguments, which picks a reader by tool id from
 * a table built at compile time, and on to parse_tool_input, which checks the depth before
 * detail::read_record fills the record. Write tools then get one more pass over their texts for
 * control characters. The tables are indexed by ToolId, so the order of ids and ToolInput
 * alternatives has to agree.
 */
#include "core/tools/input_reader.hpp"

#include <cmath>
#include <utility>

#include "core/base/text.hpp"
#include "core/tools/record_reader.hpp"
#include "core/tools/record_texts.hpp"

namespace ulvane {

std::string describe_json_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    // The JSON library keeps parsed non-negative integers as unsigned and negative ones as signed,
    // so 14 comes through here and -5 through the next case; reading each in its own type keeps
    // the full 64-bit range.
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      std::string out = "floating point `";
      // JSON has no spelling for NaN or the infinities, so they are named here before
      // append_json_float sees the number.
      if (std::isnan(d)) {
        out += "NaN";
      } else if (std::isinf(d)) {
        out += d < 0 ? "-inf" : "inf";
      } else {
        append_json_float(out, d);
      }
      return out + "`";
    }
    case Json::value_t::string: {
      std::string out = "string ";
      append_json_string(out, v.get_ref<const std::string&>());
      return out;
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "byte array";
  }
}

template <class R>
std::expected<R, std::string> parse_tool_input(Json args) {
  // The reader itself never recurses with the input, but whatever holds the record next might.
  if (json_value_depth(args) > kMaxJsonDepth) {
    // Depth equal to the limit still passes; one level more ends up here.
    return std::unexpected("arguments nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  return detail::read_record<R>(args);
}

namespace {

using ArgumentReader = std::expected<ToolInput, std::string> (*)(Json&&);

template <std::size_t... I>
constexpr std::array<ArgumentReader, sizeof...(I)> make_argument_readers(std::index_sequence<I...>) {
  return {+[](Json&& args) -> std::expected<ToolInput, std::string> {
    auto r = parse_tool_input<std::variant_alternative_t<I, ToolInput>>(std::move(args));
    if (!r) return std::unexpected(std::move(r.error()));
    return ToolInput{std::in_place_index<I>, std::move(*r)};
  }...};
}

constexpr auto kArgumentReaders = make_argument_readers(std::make_index_sequence<kToolCount>{});

// The views point at the compile-time names in RecordInfo, so they outlive the returned vector.
// Aliases are left out: FocusIn gives `project`, not `idrel`.
template <class R>
std::vector<std::string_view> member_names() {
  std::vector<std::string_view> names;
  for (const auto& f : detail::RecordInfo<R>::fields) names.push_back(f.name);
  return names;
}

using MemberNames = std::vector<std::string_view> (*)();

template <std::size_t... I>
constexpr std::array<MemberNames, sizeof...(I)> make_member_names(std::index_sequence<I...>) {
  return {&member_names<std::variant_alternative_t<I, ToolInput>>...};
}

constexpr auto kMemberNames = make_member_names(std::make_index_sequence<kToolCount>{});

}  // namespace

// Every record can be read through parse_tool_input<R> from other files.
template std::expected<ListIn, std::string> parse_tool_input<ListIn>(Json);
template std::expected<BriefIn, std::string> parse_tool_input<BriefIn>(Json);
template std::expected<SearchIn, std::string> parse_tool_input<SearchIn>(Json);
template std::expected<ReadIn, std::string> parse_tool_input<ReadIn>(Json);
template std::expected<NoteIn, std::string> parse_tool_input<NoteIn>(Json);
template std::expected<UpdateIn, std::string> parse_tool_input<UpdateIn>(Json);
template std::expected<WriteIn, std::string> parse_tool_input<WriteIn>(Json);
template std::expected<LogIn, std::string> parse_tool_input<LogIn>(Json);
template std::expected<DecideIn, std::string> parse_tool_input<DecideIn>(Json);
template std::expected<TaskAddIn, std::string> parse_tool_input<TaskAddIn>(Json);
template std::expected<TaskListIn, std::string> parse_tool_input<TaskListIn>(Json);
template std::expected<TaskClaimIn, std::string> parse_tool_input<TaskClaimIn>(Json);
template std::expected<TaskUpdateIn, std::string> parse_tool_input<TaskUpdateIn>(Json);
template std::expected<TaskCompleteIn, std::string> parse_tool_input<TaskCompleteIn>(Json);
template std::expected<HandoffIn, std::string> parse_tool_input<HandoffIn>(Json);
template std::expected<CreateIn, std::string> parse_tool_input<CreateIn>(Json);
template std::expected<HistoryIn, std::string> parse_tool_input<HistoryIn>(Json);
template std::expected<IngestIn, std::string> parse_tool_input<IngestIn>(Json);
template std::expected<CatchUpIn, std::string> parse_tool_input<CatchUpIn>(Json);
template std::expected<PingIn, std::string> parse_tool_input<PingIn>(Json);
template std::expected<RecallIn, std::string> parse_tool_input<RecallIn>(Json);
template std::expected<FocusIn, std::string> parse_tool_input<FocusIn>(Json);
template std::expected<CompressIn, std::string> parse_tool_input<CompressIn>(Json);
// ChatSummary is no alternative of ToolInput, so the reader table does not instantiate it and this
// line is what makes it readable by itself.
template std::expected<ChatSummary, std::string> parse_tool_input<ChatSummary>(Json);

// The id is the table index as it stands, so it must be below kToolCount.
std::vector<std::string_view> tool_input_member_names(ToolId tool) {
  return kMemberNames[static_cast<std::size_t>(tool)]();
}

std::expected<ToolInput, std::string> parse_tool_arguments(ToolId tool, Json args) {
  // Done before the lookup, so a null for a tool with required members is reported as a missing
  // field, not as a wrong kind.
  if (args.is_null()) args = Json::object();
  return kArgumentReaders[static_cast<std::size_t>(tool)](std::move(args));
}

namespace {

struct ControlField {
  std::string_view field;
  char c;
};

// The first member, in declaration order, whose text holds a control character a stored text may not hold.
std::optional<ControlField> first_control_field(const ToolInput& input) {
  std::optional<ControlField> bad;
  // The callback answers false once something is found, which ends the walk; going on could
  // overwrite the first find with a later one.
  for_each_input_text(input, [&](std::string_view member, std::string_view text) {
    if (auto c = stored_text_control(text)) bad = ControlField{member, *c};
    return !bad;
  });
  return bad;
}

}  // namespace

Result<ToolInput> read_tool_input(ToolId tool, Json args) {
  const std::string name(tool_def(tool).name);
  auto r = parse_tool_arguments(tool, std::move(args));
  // For task_add given only an `idrel`, the text is "Bad input for task_add: missing field
  // `title`."
  if (!r) return fail(CoreError::invalid("Bad input for " + name + ": " + r.error() + "."));
  // What a write tool is given ends up in a Library file, where a NUL or an escape character would
  // make the file binary to every tool that shows it.
  if (is_write_tool(name)) {
    const auto bad = first_control_field(*r);
    if (bad) {
      return fail(CoreError::invalid("Bad input for " + name + ": field `" + std::string(bad->field) +
                                     "` holds control character " + control_char_name(bad->c) +
                                     "; only tab, line feed and carriage return are allowed."));
    }
  }
  return std::move(*r);
}

}  // namespace ulvane
