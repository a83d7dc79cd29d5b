/*
 * Plans, checks and applies the edit that puts the ulvane entry into a tool's configuration file.
 * plan_connect reads the file, edits its text in memory and passes both texts to safety_check, so
 * a plan that is returned has passed it. apply_connect runs in rounds: plan, back up, read the
 * file again, write, prune, log. If the second read differs from the plan, the round is dropped
 * and a new one starts from the current bytes. The safety check compares parsed trees through
 * pointers into the documents, which must outlive those views.
 */
#include "connect/connect_plan.hpp"

#include <algorithm>
#include <utility>

#include "connect/backups.hpp"
#include "connect/config_file.hpp"
#include "connect/connect_log.hpp"
#include "connect/strict_json_equal.hpp"

namespace ulvane::connect {

const Clock& ConnectHooks::clock_or_system() const {
  // Static, so the returned reference stays valid after the call; a clock set in the hooks must be
  // kept alive by its owner.
  static const SystemClock system;
  return clock ? *clock : system;
}

std::vector<std::string> server_args(ToolId tool, const ServerTarget& target) {
  return {"--library", path_text(target.library), "--bot", std::string(tool_display_name(tool))};
}

// The result is both what gets inserted and what the safety check expects to find. Claude Code's
// entry has two more members, type in front and env at the end.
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

// Writes nothing. A missing file is planned as an edit of empty text, and plan.before stays none
// so that apply_connect can tell the two apart.
std::expected<ConnectPlan, ConnectError> plan_connect(ToolId tool, const Profile& profile, const ServerTarget& target) {
  ConnectPlan plan{tool, config_path(tool, profile), std::nullopt, {}};
  // The entry is built with path_text, which replaces invalid bytes; without this check it could
  // name a different executable or library. as_const gives the three pointers one type, which the
  // braced list needs.
  for (const fs::path* p : {&std::as_const(plan.file), &target.exe, &target.library}) {
    if (auto ok = require_utf8_path(*p); !ok) return std::unexpected(ok.error());
  }
  auto bytes = read_config(plan.file);
  if (!bytes) return std::unexpected(bytes.error());
  if (*bytes && !is_valid_utf8(**bytes)) return std::unexpected(ConnectError::unreadable(plan.file, "it isn't UTF-8 text"));
  plan.before = std::move(*bytes);
  // A view into plan.before, which must stay unchanged until the safety check below is done.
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

namespace {

using Kept = std::vector<const JsoncMember*>;

// The members a JSON reader keeps, the last one of each key, sorted by key.
Kept kept_members(const JsoncNode& object) {
  Kept kept;
  kept.reserve(object.members.size());
  for (const JsoncMember& m : object.members) kept.push_back(&m);
  // The sort must be stable: members with the same key have to stay in text order for the last one
  // to win.
  std::stable_sort(kept.begin(), kept.end(), [](const JsoncMember* a, const JsoncMember* b) { return a->key < b->key; });
  // Within a run of one key the text order stands: keep the run's last.
  std::size_t out = 0;
  // Keys a, b, a sort to a, a, b. The first a is skipped because its neighbour has the same key,
  // the later a goes to slot 0 and b to slot 1, and the list shrinks to 2. Slots are filled no
  // faster than they are read, so this works in place.
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i + 1 < kept.size() && kept[i + 1]->key == kept[i]->key) continue;
    kept[out++] = kept[i];
  }
  kept.resize(out);
  return kept;
}

// Declared ahead because kept_equal and nodes_equal call each other for nested objects.
bool nodes_equal(const JsoncNode& a, const JsoncNode& b);

// Both lists must come sorted from kept_members; the pairwise walk then ignores the order of
// members in the text.
bool kept_equal(const Kept& a, const Kept& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i]->key != b[i]->key || !nodes_equal(a[i]->value, b[i]->value)) return false;
  }
  return true;
}

// strict_json_equal of the two values the nodes stand for, without building them.
bool nodes_equal(const JsoncNode& a, const JsoncNode& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case JsoncNode::Kind::scalar:
      return strict_json_equal(a.scalar, b.scalar);
    case JsoncNode::Kind::array:
      if (a.elements.size() != b.elements.size()) return false;
      for (std::size_t i = 0; i < a.elements.size(); ++i) {
        if (!nodes_equal(a.elements[i], b.elements[i])) return false;
      }
      return true;
    case JsoncNode::Kind::object:
      break;
  }
  // Duplicates collapse on both sides first, so {"a":1,"a":2} equals {"a":2}.
  return kept_equal(kept_members(a), kept_members(b));
}

// A checked text's top level without the ulvane entry: its kept members, with the servers object
// standing for what is left of it (and gone when nothing is), and the entry taken out.
struct Stripped {
  // Still holds the servers member itself, unless nothing but the entry was in it.
  Kept rest;
  std::optional<Kept> servers;  // the servers member's kept members without the entry
  const JsoncNode* entry = nullptr;
};

std::expected<JsoncDoc, ConnectError> parse_checked(std::string_view text) {
  auto doc = parse_jsonc(text);
  if (!doc) return std::unexpected(ConnectError::safety("result doesn't parse: " + doc.error().display()));
  return std::move(*doc);
}

std::expected<Stripped, ConnectError> strip_entry_node(const JsoncDoc& doc) {
  Stripped out;
  if (!doc.root) return out;  // white space and comments only: an empty object
  if (!doc.root->is_object()) return std::unexpected(ConnectError::safety("top level isn't an object"));
  out.rest = kept_members(*doc.root);
  // The binary search relies on kept_members having sorted by key.
  const auto servers = std::lower_bound(out.rest.begin(), out.rest.end(), kServersKey,
                                        [](const JsoncMember* m, std::string_view key) { return m->key < key; });
  // A servers value that isn't an object stays in rest as it is. Had an edit replaced
  // "mcpServers": 5 with an object holding just the entry, the old side would keep a member the
  // new side lacks, and the check would fail.
  if (servers == out.rest.end() || (*servers)->key != kServersKey || !(*servers)->value.is_object()) return out;
  Kept inner = kept_members((*servers)->value);
  const auto entry = std::lower_bound(inner.begin(), inner.end(), kEntryKey,
                                      [](const JsoncMember* m, std::string_view key) { return m->key < key; });
  if (entry != inner.end() && (*entry)->key == kEntryKey) {
    out.entry = &(*entry)->value;
    inner.erase(entry);
  }
  if (inner.empty()) {
    // Lets {} and {"mcpServers":{"ulvane":{}}} compare equal, as they must when the edit had to
    // add the servers object. An empty servers object likewise counts as none.
    out.rest.erase(servers);
  } else {
    out.servers = std::move(inner);
  }
  return out;
}

bool rest_equal(const Stripped& a, const Stripped& b) {
  // Equal has_value results allow the loop to dereference b.servers after testing a.servers alone.
  if (a.rest.size() != b.rest.size() || a.servers.has_value() != b.servers.has_value()) return false;
  for (std::size_t i = 0; i < a.rest.size(); ++i) {
    if (a.rest[i]->key != b.rest[i]->key) return false;
    // A servers object reduced on both sides compares by what is left of it.
    const bool reduced = a.rest[i]->key == kServersKey && a.servers;
    if (reduced ? !kept_equal(*a.servers, *b.servers) : !nodes_equal(a.rest[i]->value, b.rest[i]->value)) return false;
  }
  return true;
}

}  // namespace

// Both texts are read as a JSON reader reads them and compared as trees, without building their
// values: a config file can be tens of megabytes.
std::expected<void, ConnectError> safety_check(std::string_view before, std::string_view after,
                                               const std::optional<Json>& expected) {
  // The documents are locals here so that they outlive the stripped views and the entry pointer
  // used at the end.
  auto old_doc = parse_checked(before);
  if (!old_doc) return std::unexpected(old_doc.error());
  auto new_doc = parse_checked(after);
  if (!new_doc) return std::unexpected(new_doc.error());
  auto old_rest = strip_entry_node(*old_doc);
  if (!old_rest) return std::unexpected(old_rest.error());
  auto new_rest = strip_entry_node(*new_doc);
  if (!new_rest) return std::unexpected(new_rest.error());
  if (!rest_equal(*old_rest, *new_rest)) return std::unexpected(ConnectError::safety("other settings would have changed"));
  // Looks at the new text alone: whatever entry the old text had may be replaced. With nothing
  // expected, the entry has to be gone.
  const bool same_entry = expected ? new_rest->entry && strict_json_equal(node_to_value(*new_rest->entry), *expected)
                                   : new_rest->entry == nullptr;
  if (!same_entry) return std::unexpected(ConnectError::safety("the ulvane entry didn't come out as planned"));
  return {};
}

ConnectError kept_changing(const fs::path& file) {
  return ConnectError::other(path_text(file) + " kept changing while Ulvane edited it. Nothing was written. Try again.");
}

std::expected<bool, ConnectError> still_as_planned(const fs::path& file, const std::optional<std::string>& planned,
                                                   const ConnectHooks& hooks) {
  // The hook runs before the read, so a change it makes is noticed.
  hooks.on_before_replace(file);
  auto now = read_config(file);
  if (!now) return std::unexpected(now.error());
  // Compares optionals, so a file that has appeared or vanished since planning counts as changed,
  // like one with other bytes.
  return *now == planned;
}

std::expected<ConnectOutcome, ConnectError> apply_connect(ToolId tool, const Profile& profile,
                                                          const ServerTarget& target, const ConnectHooks& hooks) {
  for (int round = 0; round < kEditRounds; ++round) {
    // Planned afresh in each round, so an edit made by another program is built upon and not
    // overwritten.
    auto plan = plan_connect(tool, profile, target);
    if (!plan) return std::unexpected(plan.error());
    ConnectOutcome out;
    out.file = plan->file;
    out.pre_hash = content_hash(plan->before);
    if (!plan->before) {
      // Asked just for a missing file; one that exists is edited without asking whether the tool
      // is installed.
      if (!tool_installed(tool, profile) || !folder_exists(plan->file.parent_path())) {
        return std::unexpected(ConnectError::not_installed(plan->file));
      }
      out.created = true;
    } else if (*plan->before == plan->after) {
      // The entry is already as planned: no backup, write or log record, and changed stays false.
      out.post_hash = out.pre_hash;
      return out;
    } else {
      // Made before the file is read again, so the copying doesn't widen the gap between that last
      // look and the write.
      auto backup = make_backup(plan->file, *plan->before, hooks.clock_or_system());
      if (!backup) return std::unexpected(backup.error());
      out.backup = std::move(*backup);
    }
    auto unchanged = still_as_planned(plan->file, plan->before, hooks);
    if (!unchanged || !*unchanged) {
      // This round's backup keeps bytes that nothing will be written over.
      std::error_code ec;
      // A failed removal is ignored; the leftover file still counts as a backup in later listings.
      if (out.backup) fs::remove(*out.backup, ec);
      if (!unchanged) return std::unexpected(unchanged.error());
      continue;
    }
    if (auto written = write_config(plan->file, plan->after); !written) return std::unexpected(written.error());
    out.post_hash = content_hash(std::string_view(plan->after));
    out.removed_backups = prune_backups(plan->file);
    // Pruning goes by stamp, so it can take the backup just made: if the clock was set back and
    // three backups have later stamps, the new one is the oldest of four. The record must then not
    // name it.
    if (out.backup && !file_exists(*out.backup)) out.backup.reset();
    // The post_hash stored here is what produced_by_connect later compares with a file's content.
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
  // Reached when the file had changed in each round. The path is worked out again because the
  // plans were local to the loop.
  return std::unexpected(kept_changing(config_path(tool, profile)));
}

}  // namespace ulvane::connect
