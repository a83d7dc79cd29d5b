/*
 * Saves one file edited in the app, provided the edit was based on the text that is there now.
 * save_file checks the arguments and the content, reads the current text, compares its hash with
 * base_hash, and only then stages the new text and passes it to guarded_write. The first failing
 * step returns its error, and nothing is staged before all the checks have passed. The hash given
 * to the reply is that of the staged text, so it fits as base_hash for the next save.
 */
#include "core/access/save_file.hpp"

#include <fmt/format.h>

#include "core/access/admin_command.hpp"
#include "core/base/caller.hpp"
#include "core/base/secrets.hpp"
#include "core/base/text.hpp"
#include "core/formats/frontmatter.hpp"
#include "core/formats/idrel_path.hpp"
#include "core/formats/library_layout.hpp"
#include "core/library/engine.hpp"
#include "core/library/guarded_write.hpp"
#include "core/library/idrel_lookup.hpp"
#include "core/library/pending_writes.hpp"
#include "core/ops/edits.hpp"
#include "core/store/library_files.hpp"
#include "core/tools/tool_error.hpp"

namespace ulvane {

namespace {

// The name under which both the write and its event are recorded.
constexpr std::string_view kTool = "app_edit";
constexpr std::string_view kNewFile = "new";

// The checks on what the app sends, before anything is read from disk.
Status check_content(std::string_view content) {
  // Counts bytes, not characters, after the newlines were normalised; a text exactly at the cap
  // passes.
  if (content.size() > kSaveFileCap) {
    return fail(CoreError::refused("That file is over 512 KB; split it into smaller files."));
  }
  if (auto finding = find_secret(content)) return fail(CoreError::refused(secret_refusal(*finding)));
  return {};
}

// Whether the save may go on over what is on disk now; the conflict or the missing-file error if not.
Status check_base(std::string_view path, const std::optional<std::string>& current, std::string_view base_hash,
                  std::string_view content) {
  // No file on disk: an empty base_hash or "new" means the app intends to create it. Any other
  // value means the app had loaded a file that has since gone, so it is not silently brought back.
  if (!current) {
    if (base_hash.empty() || base_hash == kNewFile) return {};
    return fail(CoreError::not_found(
        fmt::format("{} no longer exists. Save with base_hash \"new\" to create it.", path)));
  }
  // An existing file is replaced only when base_hash names its present text. "new" or an empty
  // value is no such hash, so creating over an existing file ends in the conflict below.
  const std::string hash = short_hash(*current);
  if (hash == base_hash) return {};
  // The conflict hands back the current text, its hash and a diff against the app's text, enough
  // to merge and save again on the new base.
  return fail(CoreError::make_conflict(
      ConflictInfo{std::string(path), "", *current, hash, conflict_diff(*current, content)}));
}

// Parsing has three outcomes: an error is passed on, an empty result means there is no block and
// is refused, and found pairs let the save go on. Other paths are not parsed.
Status check_idrel_md(std::string_view path, std::string_view content) {
  if (path != kIdrelMd) return {};
  auto pairs = parse_frontmatter(content);
  if (!pairs) return fail(pairs.error());
  if (!*pairs) return fail(CoreError::refused("idrel.md must keep its frontmatter block (the lines between ---)."));
  return {};
}

}  // namespace

Result<Json> save_file(Engine& engine, const Caller& caller, const Json& args) {
  auto idrel_arg = required_str(args, "idrel");
  if (!idrel_arg) return fail(idrel_arg.error());
  auto idrel = resolve_idrel(engine, *idrel_arg);
  if (!idrel) return fail(idrel.error());
  auto path_arg = required_str(args, "path");
  if (!path_arg) return fail(path_arg.error());
  // The tests and the write below use this cleaned path, not the app's spelling, so the archive
  // rule and the idrel.md rule see the same name that is written.
  auto path = clean_rel_path(*path_arg);
  if (!path) return fail(path.error());
  if (is_in_folder(*path, kArchiveDir)) return fail(CoreError::refused("Archived files are read-only."));
  auto content_arg = required_str(args, "content");
  if (!content_arg) return fail(content_arg.error());
  std::string content = normalize_newlines(*content_arg);
  auto base_arg = required_str(args, "base_hash");
  if (!base_arg) return fail(base_arg.error());
  // Trimmed so that stray white space around the hash does not cause a conflict.
  const std::string_view base_hash = trim_white_space(*base_arg);
  if (auto ok = check_content(content); !ok) return fail(ok.error());

  const std::filesystem::path dir = idrel_dir(engine.root(), idrel->id);
  // Comes before the first read of the file, so a path that leads out of the idrel's folder is
  // neither read nor written.
  if (auto inside = check_inside_idrel(dir, join_rel(dir, *path)); !inside) return fail(inside.error());
  const std::string lib_path = idrel_file_path(idrel->id, *path);
  // Only a file that is really not there may be created afresh: one that cannot be read is an error.
  auto current = read_pending_checked(PendingWrites{}, engine, lib_path);
  // The outer result says whether the read worked; the optional inside it is empty when there is
  // no file, and check_base decides about that.
  if (!current) return fail(current.error());
  if (auto ok = check_base(*path, *current, base_hash, content); !ok) return fail(ok.error());

  // The stored text always ends in a newline: "a" becomes "a\n", and an empty text a single
  // newline. This must precede the hash, which would otherwise not match the file at the next
  // save.
  if (content.empty() || content.back() != '\n') content.push_back('\n');
  if (auto ok = check_idrel_md(*path, content); !ok) return fail(ok.error());
  // Taken before stage_text, because content is moved away there.
  const std::string hash = short_hash(content);
  PendingWrites pending;
  stage_text(pending, lib_path, std::move(content));
  auto undo = guarded_write(engine, std::move(pending), caller.bot, kTool, idrel->id,
                            fmt::format("{} (edited in the app)", *path));
  if (!undo) return fail(undo.error());
  // Sent only after the write succeeded, so a refused or failed save announces nothing.
  emit_event(engine, EventKind::write, caller.bot, idrel->id, kTool, *path);
  Json reply = write_reply(idrel->id, *path, std::nullopt, hash, *undo);
  reply["saved"] = true;
  return reply;
}

}  // namespace ulvane
