/*
 * Turns an app operation and its arguments into one Library call, driven by a constant table.
 * forward_row finds the row of an operation and run_forward carries it out: forward_args builds
 * the outgoing object, reading each listed member through read_member, and the row's route picks
 * app_call or app_admin. Rows of the idrel_scoped shape skip that step and go to idrel_op with the
 * arguments as they came. A failing argument ends the operation with its text, and no state is
 * kept between calls.
 */
#include "appkit/forward_ops.hpp"

#include <array>
#include <utility>

#include "appkit/app_args.hpp"
#include "appkit/op_helpers.hpp"
#include "core/base/text.hpp"

namespace ulvane {

namespace {

using R = ArgRule;

constexpr ArgMember kIdrel[] = {{"idrel", R::required}};
// Members are read in table order, so a missing idrel is reported before a missing intent. The
// idrel goes out under another name: {"idrel":"a","intent":"x"} is sent as {"bot":"Ulvane
// app","project":"a","intent":"x"}, without max_tokens.
constexpr ArgMember kFocus[] = {{"bot", R::non_blank, {}, false, "Ulvane app"},
                                {"idrel", R::required, "project"},
                                {"intent", R::required},
                                {"max_tokens", R::count}};
constexpr ArgMember kRecall[] = {{"idrel", R::required}, {"task", R::required}};
// The idrel is optional here: {"query":"x"} goes out as {"query":"x","limit":30}.
constexpr ArgMember kSearch[] = {{"query", R::required}, {"idrel", R::non_empty}};
constexpr ArgMember kReadFile[] = {{"idrel", R::required}, {"path", R::required}};
constexpr ArgMember kTaskAdd[] = {{"idrel", R::required}, {"title", R::required}, {"priority", R::text}};
// An empty result text is sent as it is; the fallback replaces only an absent one.
constexpr ArgMember kTaskComplete[] = {{"result", R::text, {}, false, "Done (marked in the app)"},
                                       {"idrel", R::required},
                                       {"task_id", R::required}};
constexpr ArgMember kIdrelCreate[] = {{"title", R::title}, {"goal", R::non_blank, {}, true}};
constexpr ArgMember kUndo[] = {{"undo_id", R::required}};
// Required means present, not filled: an empty content or base_hash still goes to the Library.
constexpr ArgMember kSaveFile[] = {
    {"idrel", R::required}, {"path", R::required}, {"content", R::required}, {"base_hash", R::required}};
// Neither approve nor reject has to be there, and their types are not checked on this side.
constexpr ArgMember kRulesReview[] = {{"idrel", R::required}, {"approve", R::passed_on}, {"reject", R::passed_on}};
constexpr ArgMember kCompressExpand[] = {{"idrel", R::required}, {"roll_id", R::required}};

// Fixed values come from the row alone: a max_tokens in the arguments of a brief is not listed in
// kIdrel, so it is dropped and 2400 is sent.
constexpr FixedValue kBrief[] = {{"max_tokens", std::int64_t{2400}}};
constexpr FixedValue kLimit30[] = {{"limit", std::int64_t{30}}};
constexpr FixedValue kPaste[] = {{"for", std::string_view("paste")}};
constexpr FixedValue kAllTasks[] = {{"status", std::string_view("all")}};

constexpr std::span<const ArgMember> kNone{};
constexpr std::span<const FixedValue> kNoFixed{};

constexpr ForwardRow tool(AppOp op, std::string_view name, std::span<const ArgMember> members,
                          std::span<const FixedValue> fixed = kNoFixed) {
  return {op, Route::tool, name, ArgShape::members, members, fixed};
}
// A row given just a name sends an empty object, whatever the arguments hold. Members count only
// for the members shape.
constexpr ForwardRow admin(AppOp op, std::string_view name, ArgShape shape = ArgShape::members,
                           std::span<const ArgMember> members = kNone) {
  return {op, Route::admin, name, shape, members, kNoFixed};
}

// Each operation has one row. forward_row stops at the first match, so a second row for the same
// operation would never be used.
constexpr ForwardRow kRows[] = {
    tool(AppOp::brief, "idrel_brief", kIdrel, kBrief),
    tool(AppOp::focus, "idrel_focus", kFocus),
    tool(AppOp::recall, "idrel_recall", kRecall),
    tool(AppOp::search, "idrel_search", kSearch, kLimit30),
    tool(AppOp::catch_up, "idrel_catch_up", kIdrel, kPaste),
    tool(AppOp::history, "idrel_history", kIdrel, kLimit30),
    tool(AppOp::tasks, "task_list", kIdrel, kAllTasks),
    tool(AppOp::read_file, "idrel_read", kReadFile),
    tool(AppOp::task_add, "task_add", kTaskAdd),
    tool(AppOp::task_complete, "task_complete", kTaskComplete),
    tool(AppOp::idrel_create, "idrel_create", kIdrelCreate),
    admin(AppOp::files, "files", ArgShape::members, kIdrel),
    admin(AppOp::inbox, "inbox", ArgShape::members, kIdrel),
    admin(AppOp::undo, "undo", ArgShape::members, kUndo),
    admin(AppOp::save_file, "save_file", ArgShape::members, kSaveFile),
    admin(AppOp::rules_review, "rules_review", ArgShape::members, kRulesReview),
    admin(AppOp::styles, "styles"),
    admin(AppOp::settings, "settings"),
    admin(AppOp::compress_settings, "compress_settings"),
    admin(AppOp::set_style, "set_style", ArgShape::whole_args),
    admin(AppOp::set_settings, "set_settings", ArgShape::whole_args),
    admin(AppOp::set_compress_settings, "set_compress_settings", ArgShape::whole_args),
    admin(AppOp::compress_expand, "compress_expand", ArgShape::members, kCompressExpand),
    admin(AppOp::compress_preview, "compress_preview", ArgShape::idrel_scoped),
    admin(AppOp::compress_proposal, "compress_proposal", ArgShape::idrel_scoped),
    admin(AppOp::compress_accept, "compress_accept", ArgShape::idrel_scoped),
    admin(AppOp::compress_discard, "compress_discard", ArgShape::idrel_scoped),
    admin(AppOp::compress_run, "compress_run", ArgShape::idrel_scoped),
    admin(AppOp::compress_rolls, "compress_rolls", ArgShape::idrel_scoped),
};

// The value a member sends, none when it is absent; the error text of a required one missing.
std::expected<std::optional<Json>, std::string> read_member(const ArgMember& m, const Json& args) {
  std::optional<Json> value;
  // Only required and title can end in an error; the other rules leave the value empty when they
  // find nothing to send.
  switch (m.rule) {
    case R::required: {
      auto text = required_str_arg(args, m.key);
      if (!text) return std::unexpected(std::move(text.error()));
      value = std::move(*text);
      break;
    }
    case R::title: {
      auto text = required_str_arg(args, m.key);
      if (!text) return std::unexpected(std::move(text.error()));
      // The trimmed view points into text, so it is copied into a new string before text goes
      // away. "  Atlas " is sent as "Atlas"; "   " gives kBlankTitle, whereas a missing title
      // gives the missing-member text.
      const std::string_view trimmed = trim_white_space(*text);
      if (trimmed.empty()) return std::unexpected(std::string(kBlankTitle));
      value = std::string(trimmed);
      break;
    }
    case R::text:
      if (auto t = optional_text_arg(args, m.key)) value = std::move(*t);
      break;
    case R::non_empty:
      if (auto t = optional_non_empty_arg(args, m.key)) value = std::move(*t);
      break;
    case R::non_blank:
      if (auto t = optional_non_blank_arg(args, m.key)) value = m.trimmed ? std::string(trim_white_space(*t)) : std::move(*t);
      break;
    case R::count:
      if (auto n = optional_count_arg(args, m.key)) value = *n;
      break;
    case R::passed_on:
      value = passed_on_arg(args, m.key);
      break;
  }
  // The fallback comes after the rule, so it also covers a member that was there but did not
  // satisfy an optional rule.
  if (!value && m.fallback) value = m.fallback;
  return value;
}

// The argument object of a members or whole_args row, or the text of the first argument that fails.
std::expected<Json, std::string> forward_args(const ForwardRow& row, const Json& args) {
  if (row.shape == ArgShape::whole_args) return args;
  Json out = Json::object();
  for (const ArgMember& m : row.members) {
    auto value = read_member(m, args);
    if (!value) return std::unexpected(std::move(value.error()));
    // Two layers are unwrapped here: the error was handled above, and an empty optional leaves the
    // member out of the object instead of sending null.
    if (*value) out[std::string(m.send_as.empty() ? m.key : m.send_as)] = std::move(**value);
  }
  // Written after the members, so a fixed value would win over a member sent under the same name.
  for (const FixedValue& f : row.fixed) {
    std::visit([&](const auto& v) { out[std::string(f.key)] = Json(v); }, f.value);
  }
  return out;
}

}  // namespace

std::span<const ForwardRow> forward_rows() { return kRows; }

// Points into the constant table, so the row stays valid for the whole run; null means the
// operation has no row here.
const ForwardRow* forward_row(AppOp op) {
  for (const ForwardRow& row : kRows) {
    if (row.op == op) return &row;
  }
  return nullptr;
}

AppAnswer run_forward(AppCore& core, const ForwardRow& row, const Json& args) {
  // This shape must branch off first: forward_args does not know it and would build an object from
  // the row's empty member list, losing the arguments.
  if (row.shape == ArgShape::idrel_scoped) return idrel_op(core, row.target, args);
  auto sent = forward_args(row, args);
  if (!sent) return std::unexpected(std::move(sent.error()));
  if (row.route == Route::tool) return app_call(core, row.target, std::move(*sent));
  return app_admin(core, row.target, std::move(*sent));
}

}  // namespace ulvane
