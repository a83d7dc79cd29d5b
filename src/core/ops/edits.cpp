/*
 * Turns a section edit or a whole workflow file into one guarded write. Both handlers resolve the
 * Idrel and clean the path, refuse targets they don't serve, check the text, read the current file
 * through a PendingWrites overlay and compare hashes before anything is staged. The new text and
 * the bot's record then go into that overlay, which guarded_write takes over. The reply carries
 * the hash of the new text for the caller's next edit. The word count and the stamp stand apart
 * from the handlers, so other writers of idrel.md can share them.
 */
#include "core/ops/edits.hpp"


#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "core/base/line_diff.hpp"
#include "core/base/text.hpp"
#include "core/formats/line_reader.hpp"
#include "core/library/engine.hpp"
#include "core/library/guarded_write.hpp"
#include "core/library/pending_writes.hpp"
#include "core/library/bot_records.hpp"
#include "core/library/idrel_lookup.hpp"
#include "core/tools/tool_error.hpp"
#include "core/formats/idrel_path.hpp"
#include "core/formats/library_layout.hpp"
#include "core/store/library_files.hpp"
#include "core/base/ascii_case.hpp"
#include "core/ops/dates.hpp"
#include "core/ops/file_text.hpp"
#include "core/ops/workflow_files.hpp"
#include "core/ops/write_check.hpp"
#include "core/tools/tool_inputs.hpp"

namespace ulvane {

namespace {

// Protected names are compared without ASCII case: on a case-insensitive disk Tasks.md is tasks.md,
// and must not slip past the task-board rules.
bool same_name(std::string_view a, std::string_view b) { return ascii_iequals(a, b); }

std::string section_title_of(std::string_view raw) {
  // The caller may send the heading with its marks: "## Next up" and "Next up" both give "Next
  // up", while "##" alone gives an empty title, which handle_idrel_update refuses.
  std::string_view t = trim_white_space(raw);
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  return std::string(trim_white_space(t));
}

// These texts spell out the caps that edits.hpp holds as numbers, so changing a cap means changing
// its text as well.
constexpr std::string_view kIdrelMdCapText =
    "idrel.md would pass its 2,000-word hard cap. Use idrel_note instead; notes go to the inbox.";
constexpr std::string_view kIdrelMdSoftText =
    "idrel.md is over its 1,500-word soft cap; keep Current state short.";
constexpr std::string_view kWorkflowLongText = "This workflow is over 800 words; consider splitting it.";

struct EditTarget {
  std::string id;
  std::string path;      // the cleaned Idrel-relative path
  std::string lib_path;  // projects/<id>/<path>
};

// The Idrel is resolved first, so a bad name is reported ahead of a bad path, and lib_path is
// built from the resolved id, not from the name the caller sent.
Result<EditTarget> edit_target(const Engine& engine, std::string_view idrel, std::string_view raw_path) {
  auto resolved = resolve_idrel(engine, idrel);
  if (!resolved) return fail(resolved.error());
  auto path = clean_rel_path(raw_path);
  if (!path) return fail(path.error());
  return EditTarget{resolved->id, *path, idrel_file_path(resolved->id, *path)};
}

Status check_target_inside(const Engine& engine, const EditTarget& t) {
  const auto dir = idrel_dir(engine.root(), t.id);
  return check_inside_idrel(dir, join_rel(dir, t.path));
}

}  // namespace

Result<UpdateMode> parse_update_mode(std::string_view mode) {
  const std::string m = ascii_lower(trim_white_space(mode));
  if (m == "replace") return UpdateMode::Replace;
  if (m == "append") return UpdateMode::Append;
  if (m == "prepend") return UpdateMode::Prepend;
  return fail(CoreError::invalid(fmt::format("Unknown mode '{}'. Use replace, append or prepend.", m)));
}

std::string conflict_diff(std::string_view current, std::string_view proposed) {
  return line_diff(current, proposed);
}

std::size_t idrel_md_words(std::string_view text) {
  const SectionDoc doc = parse_sections(text);
  std::size_t n = 0;
  for (const auto& s : doc.sections) n += word_count(s.body);
  return n;
}

std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A CR is dropped only when an LF follows, so CR LF becomes LF; the size test keeps a CR at
    // the very end from looking past the text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

Status touch_idrel_md(Engine& engine, PendingWrites& pending, const std::string& idrel_id,
                      std::string_view bot_name) {
  const std::string path = idrel_md_path(idrel_id);
  // Reads through the overlay, so an idrel.md the caller has already staged gets the stamp; a
  // caller that stages its own text afterwards would overwrite it.
  auto text = read_pending_checked(pending, engine, path);
  if (!text) return fail(text.error());
  if (!*text) return {};
  std::string out = set_frontmatter_field(**text, "updated", stamp_now(engine));
  out = set_frontmatter_field(out, "updated_by", slugify(bot_name));
  stage_text(pending, path, std::move(out));
  return {};
}

std::vector<WorkflowEntry> list_workflows(Engine& engine, const PendingWrites& pending,
                                          const std::string& idrel_id) {
  std::vector<WorkflowEntry> out;
  for (const std::string& file : workflow_file_names(engine.root(), idrel_id)) {
    WorkflowEntry entry{file.substr(0, file.size() - 3), {}};
    entry.title = entry.name;  // an unreadable file or one without a "# " line
    // The names come from disk but the text comes through the overlay, so a title changed earlier
    // in the same operation already shows.
    if (auto text = read_pending(pending, engine, workflow_ref(idrel_id, file))) {
      for (std::string_view line : text_lines(*text)) {
        if (line.starts_with("# ")) {
          entry.title = std::string(trim_white_space(line.substr(2)));
          break;
        }
      }
    }
    out.push_back(std::move(entry));
  }
  std::stable_sort(out.begin(), out.end(), [](const WorkflowEntry& a, const WorkflowEntry& b) {
    return a.name != b.name ? a.name < b.name : a.title < b.title;
  });
  return out;
}

Result<Json> handle_idrel_update(Engine& engine, const Caller& caller, const UpdateIn& in) {
  auto target = edit_target(engine, in.idrel, in.path);
  if (!target) return fail(target.error());
  const std::string& id = target->id;
  const std::string& path = target->path;
  const std::string& lib_path = target->lib_path;

  if (same_name(path, kDecisionsMd)) return fail(CoreError::refused("decisions.md is append-only; use idrel_decide."));
  // Only the start of the path, as long as the log folder's prefix, is compared, so the rule holds
  // at any depth below that folder.
  if (const std::string logs = log_folder_rel(""); same_name(path.substr(0, std::min(logs.size(), path.size())), logs)) {
    return fail(CoreError::refused("Logs are append-only; use idrel_log."));
  }
  if (same_name(path, kTasksMd)) {
    return fail(CoreError::refused(
        "tasks.md is managed by the task tools; use task_add, task_update or task_complete."));
  }
  if (auto inside = check_target_inside(engine, *target); !inside) return fail(inside.error());
  if (auto ok = check_write_text(in.content); !ok) return fail(ok.error());
  auto mode = parse_update_mode(in.mode);
  if (!mode) return fail(mode.error());
  const std::string title = section_title_of(in.section);
  if (title.empty()) return fail(CoreError::invalid("section is empty. Name a '## Section', e.g. 'Current state'."));

  PendingWrites pending;
  auto current_r = read_pending_checked(pending, engine, lib_path);
  if (!current_r) return fail(current_r.error());
  if (!*current_r) {
    return fail(CoreError::not_found(fmt::format("No file '{}'. Use idrel_write to create workflow files.", path)));
  }
  const std::string& current = **current_r;
  SectionDoc doc = parse_sections(current);
  // A section that isn't there yet reads as empty, so the base that fits it is the hash of the
  // empty text or that of the whole file.
  const std::string current_section = section_body(doc, title).value_or("");
  const std::string base(trim_white_space(in.base_hash));

  // Applied before the hash check so that a conflict can show the section as this edit would leave
  // it, with an append or prepend already joined to the current text. On a conflict doc is dropped
  // unstaged.
  set_section(doc, title, in.content, *mode);
  // Either hash will do. The section's own hash still matches after some other section changed,
  // while the whole file's hash does not.
  if (base != short_hash(current_section) && base != short_hash(current)) {
    const std::string yours = section_body(doc, title).value_or("");
    return fail(CoreError::make_conflict(ConflictInfo{path, title, current_section, short_hash(current_section),
                                                      conflict_diff(current_section + "\n", yours + "\n")}));
  }
  std::string next = render_sections(doc);

  std::optional<std::string> warning;
  if (same_name(path, kIdrelMd)) {
    const std::size_t words = idrel_md_words(next);
    // Only growth past the cap is refused: going from 1,990 to 2,010 words fails, while 2,300 to
    // 2,100 passes and draws the soft warning below.
    if (words > kIdrelMdHardCap && words > idrel_md_words(current)) {
      return fail(CoreError::refused(std::string(kIdrelMdCapText)));
    }
    if (words > kIdrelMdSoftCap) warning = std::string(kIdrelMdSoftText);
    next = set_frontmatter_field(next, "updated", stamp_now(engine));
    next = set_frontmatter_field(next, "updated_by", slugify(caller.bot));
  }
  // Taken from the rendered text parsed again, because the next call hashes the section as it
  // parses it from the file. It must come before next is moved into the overlay.
  const std::string hash = short_hash(section_body(parse_sections(next), title).value_or(""));
  stage_text(pending, lib_path, std::move(next));
  note_bot(engine, pending, id, caller.bot);
  auto undo = guarded_write(engine, std::move(pending), caller.bot, "idrel_update", id,
                            fmt::format("{}#{} ({})", path, title, in.mode), std::nullopt);
  if (!undo) return fail(undo.error());
  Json reply = write_reply(id, path, title, hash, *undo);
  if (warning) reply["warning"] = *warning;
  return reply;
}

Result<Json> handle_idrel_write(Engine& engine, const Caller& caller, const WriteIn& in) {
  auto target = edit_target(engine, in.idrel, in.path);
  if (!target) return fail(target.error());
  const std::string& id = target->id;
  const std::string& path = target->path;
  const std::string& lib_path = target->lib_path;
  // Exactly one slash keeps this to files directly in the folder: workflows/a.md passes,
  // workflows/a/b.md is refused.
  if (!is_in_workflows_folder(path) || std::count(path.begin(), path.end(), '/') != 1) {
    return fail(CoreError::refused(
        "idrel_write is for workflows/<name>.md only. Core files are section-edited: use idrel_update."));
  }
  if (auto inside = check_target_inside(engine, *target); !inside) return fail(inside.error());
  if (auto ok = check_write_text(in.content); !ok) return fail(ok.error());

  PendingWrites pending;
  auto current = read_pending_checked(pending, engine, lib_path);
  if (!current) return fail(current.error());
  // Hashes are compared only when the caller sent one and the file exists; a new file has nothing
  // to conflict with.
  if (in.base_hash && *current) {
    const std::string& now = **current;
    if (std::string(trim_white_space(*in.base_hash)) != short_hash(now)) {
      return fail(CoreError::make_conflict(
          ConflictInfo{path, "", now, short_hash(now), conflict_diff(now, in.content)}));
    }
  }
  std::string next = normalize_newlines(in.content);
  // The empty test comes first because back() needs at least one character; empty content is
  // stored as a single newline.
  if (next.empty() || next.back() != '\n') next.push_back('\n');
  // The hash follows the newline changes so that it fits the text being staged, and both it and
  // the word count must be taken before next is moved away.
  const std::string hash = short_hash(next);
  const bool long_workflow = word_count(next) > kWorkflowWordWarning;
  stage_text(pending, lib_path, std::move(next));
  note_bot(engine, pending, id, caller.bot);
  auto undo = guarded_write(engine, std::move(pending), caller.bot, "idrel_write", id, path, std::nullopt);
  if (!undo) return fail(undo.error());
  Json reply = write_reply(id, path, std::nullopt, hash, *undo);
  if (long_workflow) reply["warning"] = std::string(kWorkflowLongText);
  return reply;
}

}  // namespace ulvane
