// A Library's remote-access settings and bearer tokens, kept in `.ulvane/remote.json`. Every user
// reads the file afresh, so a saved change takes effect at the next read (the endpoint keeps only the
// parse of the very bytes it read last: remote_config_cache.hpp). The reader is
// strict (see remote_config_reader.hpp); the writer always produces one fixed layout, so loading
// and saving a file the writer made gives the same bytes. Only the token store's locked edit saves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"

namespace ulvane {

// One bearer token. The secret is never held, only its salted hash. Members in written order.
struct TokenRecord {
  std::string id{};
  std::string name{};
  std::string scope{};
  std::vector<std::string> idrels{};
  std::string salt{};
  std::string hash{};
  std::string created{};
  std::optional<std::string> rotated{};
  std::optional<std::string> last_used{};
  bool revoked = false;
  std::optional<bool> can_create{};
  std::optional<std::string> via{};

  bool operator==(const TokenRecord&) const = default;
};

// The settings; a default-constructed record is the default (and what a missing file stands for).
struct RemoteConfig {
  bool enabled = false;
  bool paused = false;
  std::uint16_t port = 47800;
  std::vector<std::string> allowed_origins;
  std::vector<std::string> allowed_hosts;
  std::uint32_t rate_per_minute = 120;
  std::uint64_t max_body_bytes = 262144;
  std::vector<TokenRecord> tokens;
  std::optional<std::string> relay_base;

  bool operator==(const RemoteConfig&) const = default;
};

// Reads the file: missing gives the default; unreadable is internal "Couldn't read <path>: <why>.";
// content the reader refuses is invalid with the fault and its line and column.
Result<RemoteConfig> load_remote_config(const std::filesystem::path& library);
// load_remote_config with every error dropped in favour of the default.
RemoteConfig remote_config_or_default(const std::filesystem::path& library);
// Replaces the file as a whole (0600), creating `.ulvane` (0700) and missing folders above it.
Status save_remote_config(const std::filesystem::path& library, const RemoteConfig& config);

// The file's text in the writer's layout, no line break after the final "}".
std::string remote_config_text(const RemoteConfig& config);

}  // namespace ulvane
