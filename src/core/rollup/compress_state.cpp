/*
 * Keeps the roll-up settings and the summaries proposed by bots as JSON files in the Library, and
 * pairs groups with their summary texts. Reading is lenient: settings_of clamps or ignores bad
 * values, and a proposal that cannot be parsed counts as none. Saving settings is strict:
 * set_compress_settings refuses a bad value and writes nothing. A stored proposal should pass
 * proposal_fits for the current plan before proposal_group_texts uses its summaries.
 */
#include "core/rollup/compress_state.hpp"

#include <limits>

#include <fmt/format.h>

#include "core/base/atomic_write.hpp"
#include "core/formats/library_layout.hpp"
#include "core/library/engine.hpp"
#include "platform/file_read.hpp"

namespace ulvane {

namespace fs = std::filesystem;

namespace {

// Used both to clamp what is read and to refuse what is set. The error messages in
// set_compress_settings spell these numbers out, so they must change together.
constexpr std::int64_t kMinDays = 1, kMaxDays = 3650;
constexpr std::uint64_t kMinBudget = 500, kMaxBudget = 200000;

// A JSON integer that fits a signed 64-bit integer (nlohmann keeps larger ones as unsigned).
std::optional<std::int64_t> as_int64(const Json& v) {
  // nlohmann reports unsigned numbers as integers too, hence the extra test. A parsed 30 is stored
  // unsigned and takes the second branch; -5 takes this one.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  return std::nullopt;
}

// Negative numbers and fractions such as 3.5 give none; they are not rounded or wrapped.
std::optional<std::uint64_t> as_uint64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// Each key is read on its own, so one bad value does not lose the others. Numbers out of range are
// clamped: 0 days become 1 and 5000 become 3650. A value of the wrong kind keeps the default, and
// so does a budget of -1, which as_uint64 turns away before the clamp.
CompressSettings settings_of(const Json& doc) {
  CompressSettings s;
  if (!doc.is_object()) return s;
  if (auto it = doc.find("older_than_days"); it != doc.end()) {
    if (auto d = as_int64(*it)) s.older_than_days = std::clamp(*d, kMinDays, kMaxDays);
  }
  if (auto it = doc.find("budget_tokens"); it != doc.end()) {
    if (auto b = as_uint64(*it)) s.budget_tokens = std::clamp(*b, kMinBudget, kMaxBudget);
  }
  if (auto it = doc.find("auto"); it != doc.end() && it->is_boolean()) s.auto_ = it->get<bool>();
  return s;
}

// The settings file, or none when it is missing; a file there that cannot be read is a disk error.
Result<CompressSettings> read_settings_checked(const fs::path& library) {
  const fs::path file = compress_settings_file(library);
  auto bytes = platform::read_file_bytes(file);
  if (!bytes) {
    // A missing file means nothing was saved yet, so the first save can start from the defaults.
    if (bytes.error().not_found) return CompressSettings{};
    return fail(disk_error(fmt::format("{} at path {}", bytes.error().text, file.string())));
  }
  // Text that is not JSON also gives the defaults and no error; the next save then replaces it.
  auto doc = parse_json(*bytes);
  return doc ? settings_of(*doc) : CompressSettings{};
}

Json settings_reply(const CompressSettings& s) { return Json{{"ok", true}, {"settings", compress_settings_json(s)}}; }

}  // namespace

// For callers that need settings in any case: even a disk error gives the defaults.
CompressSettings read_compress_settings(const fs::path& library) {
  return read_settings_checked(library).value_or(CompressSettings{});
}

std::string compress_settings_file_text(const CompressSettings& s) {
  // An ordered object keeps the keys in the order they are set here.
  OrderedJson doc = OrderedJson::object();
  doc["older_than_days"] = s.older_than_days;
  doc["budget_tokens"] = s.budget_tokens;
  doc["auto"] = s.auto_;
  return json_pretty(doc);
}

Json compress_settings_reply(const fs::path& library) { return settings_reply(read_compress_settings(library)); }

Result<Json> set_compress_settings(Engine& engine, const Json& args) {
  if (engine.library->read_only) return fail(CoreError::locked(*engine.library->read_only));
  // The checked read matters here: after a disk error the defaults would stand in for the current
  // settings, and saving would overwrite the keys the caller did not give.
  auto current = read_settings_checked(engine.root());
  if (!current) return fail(current.error());
  CompressSettings s = *current;
  // Arguments that are no object count as none given, so the current settings are written back as
  // read, clamped values included.
  const Json given = args.is_object() ? args : Json::object();
  if (auto it = given.find("older_than_days"); it != given.end()) {
    const auto d = as_int64(*it);
    if (!d) return fail(CoreError::invalid("older_than_days must be a whole number of days."));
    if (*d < kMinDays || *d > kMaxDays) return fail(CoreError::invalid("older_than_days must be between 1 and 3650."));
    s.older_than_days = *d;
  }
  if (auto it = given.find("budget_tokens"); it != given.end()) {
    const auto b = as_uint64(*it);
    if (!b) return fail(CoreError::invalid("budget_tokens must be a whole number."));
    if (*b < kMinBudget || *b > kMaxBudget) {
      return fail(CoreError::invalid("budget_tokens must be between 500 and 200,000."));
    }
    s.budget_tokens = *b;
  }
  if (auto it = given.find("auto"); it != given.end()) {
    if (!it->is_boolean()) return fail(CoreError::invalid("auto must be true or false."));
    s.auto_ = it->get<bool>();
  }
  // Reached only after every given key has passed its check, so a call with one bad value leaves
  // the file as it was.
  if (Status ok = atomic_write(compress_settings_file(engine.root()), compress_settings_file_text(s)); !ok) {
    return fail(ok.error());
  }
  return settings_reply(s);
}

std::string proposal_file_text(const CompressProposal& p) {
  Json summaries = Json::object();
  for (const auto& [id, text] : p.summaries) summaries[id] = text;
  return json_pretty(Json{{"at", p.at}, {"bot", p.bot}, {"plan_id", p.plan_id}, {"summaries", std::move(summaries)}});
}

Status write_proposal(const fs::path& library, std::string_view id, const CompressProposal& proposal) {
  std::error_code ec;
  // A folder that already exists is no error here, so this can run before every write.
  fs::create_directories(proposals_dir(library), ec);
  if (ec) return fail(disk_error(fmt::format("{} at path {}", ec.message(), proposals_dir(library).string())));
  return atomic_write(proposal_path(library, id), proposal_file_text(proposal));
}

// Missing, unreadable, not UTF-8 and not JSON all give none, and the caller cannot tell them
// apart. The shape is not checked: a parsed array is returned as it is, and proposal_fits turns it
// away.
std::optional<Json> read_proposal(const fs::path& library, std::string_view id) {
  auto bytes = platform::read_file_bytes(proposal_path(library, id));
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  auto doc = parse_json(*bytes);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

bool delete_proposal(const fs::path& library, std::string_view id) {
  const fs::path file = proposal_path(library, id);
  std::error_code ec;
  // Looked up before the removal, since afterwards the answer is gone. symlink_status does not
  // follow links, so a link whose target is missing still counts as there.
  const bool existed = fs::exists(fs::symlink_status(file, ec));
  fs::remove(file, ec);
  return existed;
}

bool proposal_fits(const Json& proposal, std::string_view plan_id) {
  if (!proposal.is_object()) return false;
  auto it = proposal.find("plan_id");
  // The type test must come before get_ref, which throws when the value is no string.
  return it != proposal.end() && it->is_string() && it->get_ref<const std::string&>() == plan_id;
}

GroupTexts proposal_group_texts(const std::vector<CompressGroup>& groups, const Json& proposal, std::string_view bot) {
  // Points into the caller's proposal, so nothing is copied; null means there are no usable
  // summaries and every group falls back.
  const Json* summaries = nullptr;
  if (proposal.is_object()) {
    if (auto it = proposal.find("summaries"); it != proposal.end() && it->is_object()) summaries = &*it;
  }
  GroupTexts out;
  for (const CompressGroup& g : groups) {
    if (summaries) {
      // Decided group by group: with a summary for the first of two groups only, the first is
      // credited to the bot and the second gets its fallback text. An empty string still counts as
      // a summary. The credit goes to the bot argument, not to the name stored in the proposal.
      if (auto it = summaries->find(g.id); it != summaries->end() && it->is_string()) {
        out.emplace_back(it->get<std::string>(), RollSource::by_bot(std::string(bot)));
        continue;
      }
    }
    out.emplace_back(fallback_summary(g), RollSource{});
  }
  return out;
}

GroupTexts fallback_group_texts(const std::vector<CompressGroup>& groups, RollSource source) {
  GroupTexts out;
  for (const CompressGroup& g : groups) out.emplace_back(fallback_summary(g), source);
  return out;
}

}  // namespace ulvane
