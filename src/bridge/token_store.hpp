// The token store: the one writer of remote.json. Every change is one locked edit: the process-wide
// store mutex, then a waiting exclusive lock on `.ulvane/remote.json.lock` (between processes), then
// load, change, save, unlock. A load error stops the edit with nothing written; a change that gives
// an error saves nothing. Readers take no lock: the atomic save shows them the old or the new file.
// All operations block their thread while they wait for the locks and the disk.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/remote_config.hpp"
#include "bridge/token_views.hpp"
#include "core/base/error.hpp"

namespace ulvane {

// The frame of every edit. `change` works on the loaded record and may clear `save` to leave the
// file as it is; its error is returned and nothing is saved.
Status locked_remote_edit(const std::filesystem::path& library,
                          const std::function<Status(RemoteConfig& config, bool& save)>& change);

// locked_remote_edit for a change that gives a value (Result<T>) or only a Status.
template <class Change>
auto edit_remote_config(const std::filesystem::path& library, Change&& change)
    -> std::invoke_result_t<Change&, RemoteConfig&, bool&> {
  using R = std::invoke_result_t<Change&, RemoteConfig&, bool&>;
  if constexpr (std::is_void_v<typename R::value_type>) {
    return locked_remote_edit(library, change);
  } else {
    std::optional<typename R::value_type> value;
    Status done = locked_remote_edit(library, [&](RemoteConfig& config, bool& save) -> Status {
      R r = change(config, save);
      if (!r) return fail(std::move(r.error()));
      value = std::move(*r);
      return {};
    });
    if (!done) return fail(std::move(done.error()));
    return std::move(*value);
  }
}

// A token's view with its secret; the secret is shown to the user once and kept nowhere.
struct IssuedToken {
  TokenView view;
  std::string secret;
};

inline constexpr std::string_view kViaConnectABot = "connect-a-bot";

Result<RemoteConfig> set_remote_enabled(const std::filesystem::path& library, bool enabled);
Result<RemoteConfig> set_remote_paused(const std::filesystem::path& library, bool paused);
Result<IssuedToken> create_token(const std::filesystem::path& library, std::string_view name, std::string_view scope,
                                 std::optional<bool> can_create, const std::vector<std::string>& idrels,
                                 std::optional<std::string> via);
Result<TokenView> update_token(const std::filesystem::path& library, std::string_view id,
                               std::optional<std::string_view> scope, std::optional<bool> can_create);
Result<TokenView> revoke_token(const std::filesystem::path& library, std::string_view id);
Result<IssuedToken> rotate_token(const std::filesystem::path& library, std::string_view id);
// Records a use in the minute of token_time_now; saves only when the stored minute changes. Every
// failure stays inside.
void touch_token_last_used(const std::filesystem::path& library, std::string_view id);
// The same for a token as a request read it from the file: when that copy already holds this minute
// nothing is read or saved.
void touch_token_last_used(const std::filesystem::path& library, const TokenRecord& as_read);
// The same with the minute given.
void touch_token_last_used_at(const std::filesystem::path& library, std::string_view id, std::string_view minute);
// Appends the trimmed Idrel to a list-limited token's list unless the list already names it; true
// when it was appended and saved.
Result<bool> add_idrel_to_token(const std::filesystem::path& library, std::string_view token_id,
                                std::string_view idrel);

// The local time now as "%Y-%m-%d %H:%M".
std::string token_time_now();

}  // namespace ulvane
