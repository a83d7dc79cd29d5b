#include "connect/connect_plan.hpp"

#include <utility>

#include "connect/backups.hpp"
#include "connect/config_file.hpp"
#include "connect/connect_log.hpp"
#include "connect/strict_json_equal.hpp"

namespace ulvane::connect {

const Clock& ConnectHooks::clock_or_system() const {
  static const SystemClock system;
  return clock ? *clock : system;
}

std::vector<std::string> server_args(ToolId tool, const ServerTarget& target) {
  return {"--library", path_text(target.library), "--bot", std::string(tool_display_name(tool))};
}

OrderedJson expected_entry(ToolId tool, const ServerTarget& target) {
  std::vector<OrderedJson> args;
  for (std::string& a : server_args(tool, target)) args.push_back(OrderedJson::string(std::move(a)));
  std::vector<std::pair<std::string, OrderedJson>> pairs;
  if (tool == ToolId::claude_code) pairs.emplace_back("type", OrderedJson::string("stdio"));
  pairs.emplace_back("command", OrderedJson::string(path_text(target.exe)));
  pairs.emplace_back("args", OrderedJson::array(std::move(args)));
  if (tool == ToolId::claude_code) pairs.emplace_back("env", OrderedJson::object({}));
  return OrderedJson::object(std::move(pairs));
}

std::expected<ConnectPlan, ConnectError> plan_connect(ToolId tool, const Profile& profile, const ServerTarget& target) {
  ConnectPlan plan{tool, config_path(tool, profile), std::nullopt, {}};
  for (const fs::path* p : {&std::as_const(plan.file), &target.exe, &target.library}) {
    if (auto ok = require_utf8_path(*p); !ok) return std::unexpected(ok.error());
  }
  auto bytes = read_config(plan.file);
  if (!bytes) return std::unexpected(bytes.error());
  if (*bytes && !is_valid_utf8(**bytes)) return std::unexpected(ConnectError::unreadable(plan.file, "it isn't UTF-8 text"));
  plan.before = std::move(*bytes);
  const std::string_view working = plan.before ? std::string_view(*plan.before) : std::string_view();
  const OrderedJson entry = expected_entry(tool, target);
  auto edited = set_member(working, kServersKey, kEntryKey, entry);
  if (!edited) {
    const JsoncEditError& e = edited.error();
    return std::unexpected(ConnectError::unreadable(
        plan.file, e.is_parse() ? "the file isn't valid JSON (" + e.parse().display() + ")" : e.not_object()));
  }
  plan.after = std::move(*edited);
  if (auto safe = safety_check(working, plan.after, ordered_to_value(entry)); !safe) return std::unexpected(safe.error());
  return plan;
}

std::expected<Json, ConnectError> parse_for_check(std::string_view text) {
  auto doc = parse_jsonc(text);
  if (!doc) return std::unexpected(ConnectError::safety("result doesn't parse: " + doc.error().display()));
  if (!doc->root) return Json::object();
  return node_to_value(*doc->root);
}

std::expected<StrippedValue, ConnectError> strip_entry(Json value) {
  if (!value.is_object()) return std::unexpected(ConnectError::safety("top level isn't an object"));
  StrippedValue out;
  const auto servers = value.find(kServersKey);
  if (servers != value.end() && servers->is_object()) {
    if (const auto entry = servers->find(kEntryKey); entry != servers->end()) {
      out.entry = std::move(*entry);
      servers->erase(entry);
    }
    if (servers->empty()) value.erase(servers);
  }
  out.rest = std::move(value);
  return out;
}

std::expected<void, ConnectError> safety_check(std::string_view before, std::string_view after,
                                               const std::optional<Json>& expected) {
  auto old_value = parse_for_check(before);
  if (!old_value) return std::unexpected(old_value.error());
  auto new_value = parse_for_check(after);
  if (!new_value) return std::unexpected(new_value.error());
  auto old_rest = strip_entry(std::move(*old_value));
  if (!old_rest) return std::unexpected(old_rest.error());
  auto new_rest = strip_entry(std::move(*new_value));
  if (!new_rest) return std::unexpected(new_rest.error());
  if (!strict_json_equal(old_rest->rest, new_rest->rest)) {
    return std::unexpected(ConnectError::safety("other settings would have changed"));
  }
  const bool same_entry = expected ? new_rest->entry && strict_json_equal(*new_rest->entry, *expected)
                                   : !new_rest->entry.has_value();
  if (!same_entry) return std::unexpected(ConnectError::safety("the ulvane entry didn't come out as planned"));
  return {};
}

ConnectError kept_changing(const fs::path& file) {
  return ConnectError::other(path_text(file) + " kept changing while Ulvane edited it. Nothing was written. Try again.");
}

std::expected<bool, ConnectError> still_as_planned(const fs::path& file, const std::optional<std::string>& planned,
                                                   const ConnectHooks& hooks) {
  hooks.on_before_replace(file);
  auto now = read_config(file);
  if (!now) return std::unexpected(now.error());
  return *now == planned;
}

std::expected<ConnectOutcome, ConnectError> apply_connect(ToolId tool, const Profile& profile,
                                                          const ServerTarget& target, const ConnectHooks& hooks) {
  for (int round = 0; round < kEditRounds; ++round) {
    auto plan = plan_connect(tool, profile, target);
    if (!plan) return std::unexpected(plan.error());
    ConnectOutcome out;
    out.file = plan->file;
    out.pre_hash = content_hash(plan->before);
    if (!plan->before) {
      if (!tool_installed(tool, profile) || !folder_exists(plan->file.parent_path())) {
        return std::unexpected(ConnectError::not_installed(plan->file));
      }
      out.created = true;
    } else if (*plan->before == plan->after) {
      out.post_hash = out.pre_hash;
      return out;
    } else {
      auto backup = make_backup(plan->file, *plan->before, hooks.clock_or_system());
      if (!backup) return std::unexpected(backup.error());
      out.backup = std::move(*backup);
    }
    auto unchanged = still_as_planned(plan->file, plan->before, hooks);
    if (!unchanged || !*unchanged) {
      // This round's backup keeps bytes that nothing will be written over.
      std::error_code ec;
      if (out.backup) fs::remove(*out.backup, ec);
      if (!unchanged) return std::unexpected(unchanged.error());
      continue;
    }
    if (auto written = write_config(plan->file, plan->after); !written) return std::unexpected(written.error());
    out.post_hash = content_hash(std::string_view(plan->after));
    out.removed_backups = prune_backups(plan->file);
    if (out.backup && !file_exists(*out.backup)) out.backup.reset();
    Json record = {{"action", "connect"},
                   {"target", tool_id_name(tool)},
                   {"file", path_text(plan->file)},
                   {"backup", out.backup ? Json(path_text(*out.backup)) : Json(nullptr)},
                   {"created", out.created},
                   {"pre_hash", out.pre_hash},
                   {"post_hash", out.post_hash}};
    if (auto logged = append_connect_log(target.library, std::move(record), hooks.clock_or_system()); !logged) {
      return std::unexpected(logged.error());
    }
    out.changed = true;
    return out;
  }
  return std::unexpected(kept_changing(config_path(tool, profile)));
}

}  // namespace ulvane::connect
