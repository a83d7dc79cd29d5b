// What the desktop app shows of tokens: a TokenView (no salt, hash, secret or `via`; scope and create
// right as they take effect) and a BotView (a TokenView with the connection status of its bot). The
// list functions read remote.json without a lock and give an empty list when it cannot be read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bridge/remote_config.hpp"
#include "core/base/clock.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

struct TokenView {
  std::string id;
  std::string name;
  std::string scope;  // "read-write" or "read-only"
  bool can_create = false;
  std::vector<std::string> idrels;
  std::string created;
  std::optional<std::string> rotated;
  std::optional<std::string> last_used;
  bool revoked = false;

  bool operator==(const TokenView&) const = default;
};

struct BotView {
  TokenView token;
  std::string status;  // "revoked", "waiting", "idle" or "connected"
  bool legacy = true;  // not made by the connect-a-bot flow
  std::string masked_id;

  bool operator==(const BotView&) const = default;
};

// A bot counts as connected while its last use (a whole minute) lies less than this far back.
inline constexpr long long kConnectedSeconds = 360;

TokenView token_view(const TokenRecord& token);
// `now` is a local date and time; its local fields are compared with the stored minute.
BotView bot_view(const TokenRecord& token, const DateTime& now);
// "tok-" and the id's last 4 characters; the whole id when shorter.
std::string masked_token_id(std::string_view id);

std::vector<TokenView> token_views(const std::filesystem::path& library);
std::vector<BotView> bot_views(const std::filesystem::path& library, const DateTime& now);

// JSON objects with every member, in declared order.
OrderedJson token_view_json(const TokenView& view);
OrderedJson bot_view_json(const BotView& view);

}  // namespace ulvane
