/*
 * Keeps the link between a bot and an Idrel on both sides, and answers which access a bot has.
 * note_bot stages its changes in PendingWrites and reads through it as well, so edits staged
 * earlier in the same batch are built upon. The access queries read the Library directly through
 * the engine. Bot names become slugs first, so both halves find the same record.
 */
#include "core/library/bot_records.hpp"

#include <fmt/format.h>

#include "core/base/markdown.hpp"
#include "core/base/text.hpp"
#include "core/formats/frontmatter.hpp"
#include "core/formats/library_layout.hpp"
#include "core/formats/list_builders.hpp"
#include "core/library/bot_access.hpp"

namespace ulvane {

namespace {

// The Idrel side: the bot id appended to the `bots` list of idrel.md when it is not there yet.
void note_idrel_side(const Engine& engine, PendingWrites& pending, std::string_view idrel_id,
                     const std::string& bot_id) {
  std::string path = idrel_md_path(idrel_id);
  std::optional<std::string> text = read_pending(pending, engine, path);
  if (!text) return;
  auto fields = parse_frontmatter(*text);
  if (!fields || !*fields) return;
  std::string value;
  for (const auto& [key, v] : **fields) {
    if (key == "bots") {
      value = v;
      break;
    }
  }
  std::vector<std::string> bots = parse_inline_list(value);
  // A bot that is already listed stages nothing, so noting it again leaves idrel.md alone.
  if (std::find(bots.begin(), bots.end(), bot_id) != bots.end()) return;
  bots.push_back(bot_id);
  std::string list = "[";
  for (std::size_t i = 0; i < bots.size(); ++i) list += (i ? ", " : "") + bots[i];
  list += "]";
  stage_text(pending, path, set_frontmatter_field(*text, "bots", list));
}

}  // namespace

std::string bot_record_template(std::string_view bot_id, std::string_view bot_name) {
  // Doubled braces are fmt's escape for literal ones, so a new record starts with an empty map,
  // "idrels: {}".
  return fmt::format("---\nid: {0}\nname: {1}\nclient: {0}\nidrels: {{}}\n---\nNotes:\n", bot_id, bot_name);
}

void note_bot(const Engine& engine, PendingWrites& pending, std::string_view idrel_id, std::string_view bot_name) {
  std::string bot_id = slugify(bot_name);
  note_idrel_side(engine, pending, idrel_id, bot_id);

  std::string path = bot_record_ref(bot_id);
  // Two levels of result: the outer one fails when the record cannot be read, the inner one is
  // empty when there is no record, and only then is the template used.
  auto existing = read_pending_checked(pending, engine, path);
  // A record that is there but unreadable is left for the user to repair; rebuilding it from the
  // template would throw its contents away.
  if (!existing) return;
  std::string text = *existing ? std::move(**existing) : bot_record_template(bot_id, bot_name);
  if (*existing && !parse_frontmatter(text)) return;
  std::vector<AccessEntry> entries = bot_idrels(text);
  for (const AccessEntry& e : entries) {
    // An entry already there is kept whatever its mode, so noting a bot again does not lift "none"
    // or "read-only" to "read-write".
    if (e.first == idrel_id) return;
  }
  entries.emplace_back(std::string(idrel_id), "read-write");
  std::string map = "{ ";
  std::vector<std::string> lines = pair_lines(entries);
  for (std::size_t i = 0; i < lines.size(); ++i) map += (i ? ", " : "") + lines[i];
  map += " }";
  stage_text(pending, path, set_frontmatter_field(text, "idrels", map));
}

Result<std::vector<AccessEntry>> bot_access_entries(const Engine& engine, std::string_view bot_name) {
  std::string path = bot_record_ref(slugify(bot_name));
  auto bytes = read_library_bytes(engine, path);
  if (!bytes) return fail(bytes.error());
  if (!*bytes) return std::vector<AccessEntry>{};
  if (!is_valid_utf8(**bytes)) return fail(not_utf8_error(path));
  // Broken frontmatter has to be an error here: bot_idrels would give an empty list for it, and
  // mode_in reads an empty list as "read-write". A missing record, in contrast, is a valid empty
  // list.
  if (auto fields = parse_frontmatter(**bytes); !fields) {
    return fail(CoreError::invalid(fmt::format(
        "The bot record {} has broken frontmatter: {} Nothing was done. Fix the file and retry.", path,
        fields.error().message)));
  }
  return bot_idrels(**bytes);
}

// An Idrel that the record does not list is open to the bot in full; limits come only from
// explicit entries.
std::string mode_in(const std::vector<AccessEntry>& entries, std::string_view idrel_id) {
  if (const AccessEntry* e = find_access_entry(entries, idrel_id)) return e->second;
  return "read-write";
}

Result<std::string> bot_mode(const Engine& engine, std::string_view idrel_id, std::string_view bot_name) {
  auto entries = bot_access_entries(engine, bot_name);
  if (!entries) return fail(entries.error());
  return mode_in(*entries, idrel_id);
}

// With the slug "helper" and session "7" the key is "helper#7"; without a session it is the slug
// alone, so sessions of one bot get keys of their own.
std::string bot_key(const Caller& caller) {
  std::string key = slugify(caller.bot);
  if (caller.session) key += "#" + *caller.session;
  return key;
}

}  // namespace ulvane
