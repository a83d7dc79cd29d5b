/*
 * Creates, changes, rotates and revokes tokens, and flips the remote switches, by editing the
 * stored config as a whole. An edit is a callback that gets the loaded config, changes it in place
 * and may clear a save flag; locked_remote_edit runs it between load and save while holding a
 * process-wide mutex and a file lock. Arguments that can be judged without the config are checked
 * before the edit starts. A full secret exists only in the result handed back, since the record
 * keeps just salt and hash. Recording a token's last use tries to avoid the locks altogether.
 */
#include "bridge/token_store.hpp"

#include <mutex>

#include <fmt/format.h>

#include "bridge/token_scope.hpp"
#include "bridge/token_secret.hpp"
#include "core/base/clock.hpp"
#include "core/base/text.hpp"
#include "core/formats/library_layout.hpp"
#include "core/base/ascii_case.hpp"
#include "core/store/library_files.hpp"
#include "platform/file_lock.hpp"

namespace ulvane {

namespace {

// Sizes are in bytes and double as hex digits: 48 for a secret, 32 for a salt, 8 for an id.
constexpr std::size_t kSecretBytes = 24;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kIdBytes = 4;

// One mutex for every Library of the process: flock() would not keep two threads of this process
// apart if each opened the lock file itself.
std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

// The pointer aims into config.tokens, so it must not be used after a token is added to or removed
// from that vector. A revoked token counts as not found.
TokenRecord* find_active(RemoteConfig& config, std::string_view id) {
  for (TokenRecord& t : config.tokens) {
    if (t.id == id && !t.revoked) return &t;
  }
  return nullptr;
}

CoreError no_active_token(std::string_view id) { return CoreError::not_found(fmt::format("No active token {}.", id)); }

// A fresh secret and salt; the hash is filled from them.
Result<std::string> draw_secret(TokenRecord& token) {
  // Both draws come before the first write to the token, so a failed draw leaves the record as it
  // was.
  auto secret = random_hex(kSecretBytes);
  if (!secret) return fail(secret.error());
  auto salt = random_hex(kSaltBytes);
  if (!salt) return fail(salt.error());
  token.salt = std::move(*salt);
  std::string full = std::string(kTokenSecretPrefix) + *secret;
  // The hash covers the prefix too, so a secret presented without it does not match.
  token.hash = token_hash(token.salt, full);
  return full;
}

bool names_idrel(const std::vector<std::string>& list, std::string_view idrel) {
  for (const std::string& entry : list) {
    if (ascii_iequals(trim_white_space(entry), idrel)) return true;
    // Only the entry is turned into a key; idrel is compared as given, so this match needs it in
    // slug form already. An entry without a key never matches here.
    if (idrel_slug_key(entry) == std::optional<std::string>(std::string(idrel))) return true;
  }
  return false;
}

}  // namespace

Status locked_remote_edit(const std::filesystem::path& library,
                          const std::function<Status(RemoteConfig& config, bool& save)>& change) {
  // The mutex is taken before the file lock and held to the end, so threads of this process queue
  // here and only one of them at a time waits for other processes. A change callback must not call
  // back into this function: the mutex is not recursive.
  std::lock_guard<std::mutex> guard(store_mutex());
  if (Status made = ensure_state_dir(library); !made) return made;
  platform::LockFile lock;
  if (auto e = platform::open_lock_file(remote_config_lock_path(library).string(), lock)) {
    return fail(disk_error(e.message()));
  }
  if (auto e = platform::lock_exclusive_waiting(lock)) return fail(disk_error(e.message()));
  // The inner lambda catches every early return, so the unlock below runs after a failed load,
  // change or save too. Loading under the lock lets the change start from the last saved state;
  // loading earlier could overwrite another process's edit.
  Status result = [&]() -> Status {
    auto config = load_remote_config(library);
    if (!config) return fail(std::move(config.error()));
    bool save = true;
    if (Status changed = change(*config, save); !changed) return changed;
    // A change with nothing to store succeeds without rewriting the file.
    if (!save) return {};
    return save_remote_config(library, *config);
  }();
  (void)platform::unlock(lock);
  return result;
}

// Times carry no seconds, so two uses within one minute give equal text; the last-used checks rely
// on that to skip saves.
std::string token_time_now() { return format_date_time(SystemClock().now(), "%Y-%m-%d %H:%M"); }

Result<RemoteConfig> set_remote_enabled(const std::filesystem::path& library, bool enabled) {
  return edit_remote_config(library, [&](RemoteConfig& c, bool&) -> Result<RemoteConfig> {
    c.enabled = enabled;
    return c;
  });
}

Result<RemoteConfig> set_remote_paused(const std::filesystem::path& library, bool paused) {
  return edit_remote_config(library, [&](RemoteConfig& c, bool&) -> Result<RemoteConfig> {
    c.paused = paused;
    return c;
  });
}

Result<IssuedToken> create_token(const std::filesystem::path& library, std::string_view name, std::string_view scope,
                                 std::optional<bool> can_create, const std::vector<std::string>& idrels,
                                 std::optional<std::string> via) {
  const std::string clean_name = one_line(name);
  if (clean_name.empty()) return fail(CoreError::invalid("Give the token a device or bot name, e.g. Grok Bot."));
  auto clean_scope = parse_scope(scope);
  if (!clean_scope) return fail(clean_scope.error());

  return edit_remote_config(library, [&](RemoteConfig& c, bool&) -> Result<IssuedToken> {
    for (const TokenRecord& t : c.tokens) {
      // Only active tokens hold their name, ASCII case ignored: "grok bot" collides with an active
      // "Grok Bot", but a revoked token's name can be used again.
      if (!t.revoked && ascii_iequals(t.name, clean_name)) {
        return fail(CoreError::invalid(fmt::format(
            "A token named \"{}\" already exists ({}). Change its scope, Rotate it for a new secret, or Revoke it "
            "first, or use another name.",
            t.name, token_view(t).scope)));
      }
    }
    TokenRecord token;
    auto secret = draw_secret(token);
    if (!secret) return fail(secret.error());
    // Four random bytes can repeat; a second token under one id would shadow the first forever.
    for (;;) {
      auto id = random_hex(kIdBytes);
      if (!id) return fail(id.error());
      token.id = "tok-" + *id;
      bool taken = false;
      // Revoked tokens are compared as well, because their records stay in the list and keep their
      // ids.
      for (const TokenRecord& t : c.tokens) taken = taken || t.id == token.id;
      if (!taken) break;
    }
    token.name = clean_name;
    token.scope = *clean_scope;
    for (const std::string& entry : idrels) {
      const std::string_view trimmed = trim_white_space(entry);
      if (!trimmed.empty()) token.idrels.emplace_back(trimmed);
    }
    // Blank entries were dropped above; when none is left, the token gets the wildcard and may use
    // every Idrel.
    if (token.idrels.empty()) token.idrels.emplace_back("*");
    token.created = token_time_now();
    // A false is stored only beside read-write. For a read-only token it is left out, as the scope
    // alone already rules out creating.
    if (*clean_scope == "read-write" && can_create == std::optional<bool>(false)) token.can_create = false;
    token.via = std::move(via);
    // Pushed as a copy, since the local record is still needed for the view returned below.
    c.tokens.push_back(token);
    return IssuedToken{token_view(token), std::move(*secret)};
  });
}

Result<TokenView> update_token(const std::filesystem::path& library, std::string_view id,
                               std::optional<std::string_view> scope, std::optional<bool> can_create) {
  std::optional<std::string> clean_scope;
  if (scope) {
    auto parsed = parse_scope(*scope);
    if (!parsed) return fail(parsed.error());
    clean_scope = std::move(*parsed);
  }
  return edit_remote_config(library, [&](RemoteConfig& c, bool&) -> Result<TokenView> {
    TokenRecord* t = find_active(c, id);
    if (t == nullptr) return fail(no_active_token(id));
    // The new scope goes in before the clean-up below, which judges by it: a read-write token with
    // can_create false that is set to read-only loses the stored false in the same edit.
    if (clean_scope) t->scope = *clean_scope;
    if (can_create) t->can_create = can_create;
    // Only "read-write without create" is worth storing: none already means true, and a read-only
    // token can never create.
    if (!scope_is_read_write(t->scope) || t->can_create == std::optional<bool>(true)) t->can_create.reset();
    return token_view(*t);
  });
}

Result<TokenView> revoke_token(const std::filesystem::path& library, std::string_view id) {
  return edit_remote_config(library, [&](RemoteConfig& c, bool&) -> Result<TokenView> {
    for (TokenRecord& t : c.tokens) {
      // Revoked tokens match too, so revoking twice succeeds again. The record is marked, not
      // erased.
      if (t.id != id) continue;
      t.revoked = true;
      return token_view(t);
    }
    return fail(CoreError::not_found(fmt::format("No token {}.", id)));
  });
}

Result<IssuedToken> rotate_token(const std::filesystem::path& library, std::string_view id) {
  return edit_remote_config(library, [&](RemoteConfig& c, bool&) -> Result<IssuedToken> {
    TokenRecord* t = find_active(c, id);
    if (t == nullptr) return fail(no_active_token(id));
    // Id, name, scope and Idrel list carry over in the copy; only salt, hash and rotation time
    // change. Once this is saved, the old secret no longer matches.
    TokenRecord next = *t;
    auto secret = draw_secret(next);
    if (!secret) return fail(secret.error());
    next.rotated = token_time_now();
    *t = std::move(next);
    return IssuedToken{token_view(*t), std::move(*secret)};
  });
}

void touch_token_last_used_at(const std::filesystem::path& library, std::string_view id, std::string_view minute) {
  // Most requests fall in a minute already on record: a plain read (the atomic save shows a whole
  // file) settles those without the locks. Anything else goes through the locked edit, which checks again.
  if (auto current = load_remote_config(library)) {
    // An unknown or revoked id ends here without an edit. If the plain read fails, control goes on
    // to the locked edit instead.
    const TokenRecord* t = find_active(*current, id);
    if (t == nullptr || t->last_used == std::optional<std::string>(std::string(minute))) return;
  }
  (void)locked_remote_edit(library, [&](RemoteConfig& c, bool& save) -> Status {
    TokenRecord* t = find_active(c, id);
    // Another request may have recorded this minute, or the token may have been revoked, since the
    // unlocked read; either way nothing is saved.
    save = t != nullptr && t->last_used != std::optional<std::string>(std::string(minute));
    if (save) t->last_used = std::string(minute);
    return {};
  });
}

void touch_token_last_used(const std::filesystem::path& library, std::string_view id) {
  touch_token_last_used_at(library, id, token_time_now());
}

void touch_token_last_used(const std::filesystem::path& library, const TokenRecord& as_read) {
  std::string minute = token_time_now();
  // The request read this token from the file a moment ago: a minute already on record there is a
  // touch that would save nothing, so the file is not read a second time for it.
  if (as_read.last_used == minute) return;
  touch_token_last_used_at(library, as_read.id, minute);
}

Result<bool> add_idrel_to_token(const std::filesystem::path& library, std::string_view token_id,
                                std::string_view idrel) {
  const std::string_view trimmed = trim_white_space(idrel);
  // A blank name is answered with false before any lock is taken or file read.
  if (trimmed.empty()) return false;
  return edit_remote_config(library, [&](RemoteConfig& c, bool& save) -> Result<bool> {
    TokenRecord* t = find_active(c, token_id);
    bool add = t != nullptr;
    // An empty list names no Idrel, so the entry is added without further checks.
    if (add && !t->idrels.empty()) {
      // A wildcard already covers the Idrel, so the list stays as it is and the answer is false,
      // just as for an Idrel already named or a token that is not active.
      for (const std::string& entry : t->idrels) add = add && entry != "*";
      add = add && !names_idrel(t->idrels, trimmed);
    }
    // Saving follows the answer: false leaves the file unwritten.
    save = add;
    if (add) t->idrels.emplace_back(trimmed);
    return add;
  });
}

}  // namespace ulvane
