/*
 * Reads and writes the remote settings file of a Library. Loading takes the bytes through the
 * strict reader and tells a missing file, which means defaults, from one that fails to read or
 * parse, which is an error. Saving builds the whole text in memory with LayoutWriter, then
 * replaces the file atomically. The writer and the reader's field tables must agree on member
 * names and types, or a saved file could not be loaded again.
 */
#include "bridge/remote_config.hpp"

#include <fmt/format.h>

#include "bridge/remote_config_reader.hpp"
#include "core/base/atomic_write.hpp"
#include "core/base/json_text.hpp"
#include "core/formats/library_layout.hpp"
#include "platform/file_read.hpp"
#include "core/store/library_files.hpp"

namespace ulvane {

namespace {

// Writes members one per line at a fixed indentation; the caller puts the commas between them.
class LayoutWriter {
 public:
  std::string out;

  void open_member(int level, std::string_view key) {
    indent(level);
    append_json_string(out, key);
    out += ": ";
  }
  void indent(int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }
  // JSON allows no comma after the last member, so every caller must know whether another one
  // follows.
  void end_member(bool last) { out += last ? "\n" : ",\n"; }

  void string(std::string_view s) { append_json_string(out, s); }
  void optional_string(const std::optional<std::string>& s) {
    if (s) string(*s);
    else out += "null";
  }
  void boolean(bool b) { out += b ? "true" : "false"; }

  // `level` is that of the line holding the key. At level 1, a list of one entry puts the entry at
  // 4 spaces and the closing bracket at 2; an empty list stays on the key's line.
  void string_list(int level, const std::vector<std::string>& list) {
    if (list.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (std::size_t k = 0; k < list.size(); ++k) {
      indent(level + 1);
      string(list[k]);
      end_member(k + 1 == list.size());
    }
    indent(level);
    out += ']';
  }

  // Writes no comma or line break after the closing brace; the caller adds them with end_member.
  // The comma operators below run left to right, which keeps key, value and line end in order.
  void token(int level, const TokenRecord& t) {
    indent(level);
    out += "{\n";
    const int m = level + 1;
    open_member(m, "id"), string(t.id), end_member(false);
    open_member(m, "name"), string(t.name), end_member(false);
    open_member(m, "scope"), string(t.scope), end_member(false);
    open_member(m, "idrels"), string_list(m, t.idrels), end_member(false);
    open_member(m, "salt"), string(t.salt), end_member(false);
    open_member(m, "hash"), string(t.hash), end_member(false);
    open_member(m, "created"), string(t.created), end_member(false);
    open_member(m, "rotated"), optional_string(t.rotated), end_member(false);
    open_member(m, "last_used"), optional_string(t.last_used), end_member(false);
    // Unset can_create and via are left out, unlike rotated and last_used, which are written as
    // null. The commas follow from that: with only via set, revoked gets a comma and via none;
    // with neither set, revoked is the last member and gets none.
    const bool more = t.can_create.has_value() || t.via.has_value();
    open_member(m, "revoked"), boolean(t.revoked), end_member(!more);
    if (t.can_create) open_member(m, "can_create"), boolean(*t.can_create), end_member(!t.via.has_value());
    if (t.via) open_member(m, "via"), string(*t.via), end_member(true);
    indent(level);
    out += '}';
  }
};

}  // namespace

std::string remote_config_text(const RemoteConfig& c) {
  LayoutWriter w;
  w.out += "{\n";
  w.open_member(1, "enabled"), w.boolean(c.enabled), w.end_member(false);
  w.open_member(1, "paused"), w.boolean(c.paused), w.end_member(false);
  w.open_member(1, "port"), w.out += std::to_string(c.port), w.end_member(false);
  w.open_member(1, "allowed_origins"), w.string_list(1, c.allowed_origins), w.end_member(false);
  w.open_member(1, "allowed_hosts"), w.string_list(1, c.allowed_hosts), w.end_member(false);
  w.open_member(1, "rate_per_minute"), w.out += std::to_string(c.rate_per_minute), w.end_member(false);
  w.open_member(1, "max_body_bytes"), w.out += std::to_string(c.max_body_bytes), w.end_member(false);
  w.open_member(1, "tokens");
  if (c.tokens.empty()) {
    w.out += "[]";
  } else {
    w.out += "[\n";
    for (std::size_t k = 0; k < c.tokens.size(); ++k) {
      w.token(2, c.tokens[k]);
      w.end_member(k + 1 == c.tokens.size());
    }
    w.indent(1);
    w.out += ']';
  }
  // tokens ends the object unless a relay base follows, because relay_base is left out when unset.
  w.end_member(!c.relay_base.has_value());
  if (c.relay_base) w.open_member(1, "relay_base"), w.string(*c.relay_base), w.end_member(true);
  w.out += '}';
  // A member of a local object is not moved implicitly on return; without the move the whole text
  // would be copied.
  return std::move(w.out);
}

Result<RemoteConfig> load_remote_config(const std::filesystem::path& library) {
  const std::filesystem::path path = remote_config_path(library);
  auto bytes = platform::read_file_bytes(path);
  if (!bytes) {
    // Only a missing file stands for the defaults. Any other failure must stay an error, or an
    // edit that loads and then saves would replace existing tokens with an empty list.
    if (bytes.error().not_found) return RemoteConfig{};
    return fail(CoreError::internal(fmt::format("Couldn't read {}: {}.", path.string(), bytes.error().text)));
  }
  auto config = read_remote_config(*bytes);
  if (!config) {
    return fail(CoreError::invalid(fmt::format(
        "Ulvane's remote settings file {} can't be read ({}). Nothing was changed. Fix the file (or move it away "
        "to start Remote fresh, which drops every token), then try again.",
        path.string(), config.error())));
  }
  return std::move(*config);
}

// The result does not tell a broken file from a fresh one, so it is for reading only: saving it
// back could overwrite tokens that are still in the file.
RemoteConfig remote_config_or_default(const std::filesystem::path& library) {
  auto config = load_remote_config(library);
  return config ? std::move(*config) : RemoteConfig{};
}

Status save_remote_config(const std::filesystem::path& library, const RemoteConfig& config) {
  const std::string text = remote_config_text(config);
  // The folder must exist before the file can be written; if it can't be made, the error is
  // returned and the settings file is left alone.
  if (Status made = ensure_state_dir(library); !made) return made;
  // The file holds the tokens' hashes and salts: only its owner may read it, also after a re-save.
  return atomic_write(remote_config_path(library), text, FileAccess::owner_only);
}

}  // namespace ulvane
