/*
 * Turns stored token records into the views and JSON shown to the user. bot_view builds on
 * token_view and adds a status worked out from the last use, and both JSON writers share
 * put_token_members, so a bot's object starts with the same members as a token's. The status
 * compares two local wall-clock times, both converted to seconds on one naive line by
 * days_from_civil. Nothing here writes to the library.
 */
#include "bridge/token_views.hpp"

#include "bridge/token_scope.hpp"
#include "core/base/text.hpp"

namespace ulvane {

namespace {

constexpr std::string_view kConnectABot = "connect-a-bot";

// Days from 1970-01-01 to a proleptic Gregorian date.
long long days_from_civil(long long y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end.
  y -= m <= 2;
  // Rounds down for negative years too, which keeps yoe within 0 to 399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 2024-03-01: era 5, yoe 24, doy 0, doe 24 * 365 + 6 = 8766, and 5 * 146097 + 8766 - 719468
  // = 19783 days.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool is_leap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Seconds of a wall-clock "%Y-%m-%d %H:%M" counted on a naive local time line; none when the text
// is not exactly that form with real calendar values.
std::optional<long long> wall_minute_seconds(std::string_view t) {
  // The length test comes first, so the fixed positions read here and in `num` lie inside the
  // text.
  if (t.size() != 16 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':') return std::nullopt;
  auto num = [&](std::size_t at, std::size_t len, long long& out) {
    out = 0;
    for (std::size_t k = at; k < at + len; ++k) {
      if (t[k] < '0' || t[k] > '9') return false;
      out = out * 10 + (t[k] - '0');
    }
    return true;
  };
  long long y, mo, d, h, mi;
  if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi)) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `num` accepts digits only, so hour and minute cannot be negative and need just an upper bound.
  // The month must be checked before it indexes kDays.
  if (mo < 1 || mo > 12 || h > 23 || mi > 59) return std::nullopt;
  // 2024-02-29 passes, 2023-02-29 does not.
  const long long month_days = kDays[mo - 1] + (mo == 2 && is_leap(y) ? 1 : 0);
  if (d < 1 || d > month_days) return std::nullopt;
  return days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60;
}

std::string bot_status(const TokenRecord& token, const DateTime& now) {
  // Revocation outranks any recorded use.
  if (token.revoked) return "revoked";
  if (!token.last_used) return "waiting";
  const std::string_view used = trim_white_space(*token.last_used);
  if (used.empty()) return "waiting";
  const std::optional<long long> used_at = wall_minute_seconds(used);
  // A last use that cannot be read still shows that the bot was there once, so it is not
  // "waiting".
  if (!used_at) return "idle";
  const LocalFields f = local_fields(now);
  // The stored use has no seconds but now does: a use stored as 10:00 is connected up to 10:05:59
  // (359 seconds) and idle from 10:06:00.
  const long long now_at = days_from_civil(f.year, f.month, f.day) * 86400 + f.hour * 3600LL + f.minute * 60LL +
                           f.second;
  // A last use later than now (a clock set back) still counts as connected.
  return now_at - *used_at < kConnectedSeconds ? "connected" : "idle";
}

// An absent value becomes null, so the member is present either way.
OrderedJson optional_text(const std::optional<std::string>& s) { return s ? OrderedJson(*s) : OrderedJson(nullptr); }

void put_token_members(OrderedJson& out, const TokenView& v) {
  out["id"] = v.id;
  out["name"] = v.name;
  out["scope"] = v.scope;
  out["can_create"] = v.can_create;
  out["idrels"] = v.idrels;
  out["created"] = v.created;
  out["rotated"] = optional_text(v.rotated);
  out["last_used"] = optional_text(v.last_used);
  out["revoked"] = v.revoked;
}

}  // namespace

TokenView token_view(const TokenRecord& t) {
  const bool read_write = scope_is_read_write(t.scope);
  return TokenView{t.id,      t.name,      read_write ? "read-write" : "read-only",
                   read_write && t.can_create != std::optional<bool>(false),
                   t.idrels,  t.created,   t.rotated,
                   t.last_used, t.revoked};
}

BotView bot_view(const TokenRecord& token, const DateTime& now) {
  // A record without `via` differs from the constant too, so it counts as legacy.
  return BotView{token_view(token), bot_status(token, now), token.via != std::optional<std::string>(kConnectABot),
                 masked_token_id(token.id)};
}

std::string masked_token_id(std::string_view id) {
  std::size_t chars = char_count(id);
  std::size_t at = 0;
  // Steps over whole UTF-8 characters, so the cut never splits one: "abcdefgh" skips four and
  // gives "tok-efgh".
  while (chars > 4) {
    at += decode_utf8(id, at).size;
    --chars;
  }
  return "tok-" + std::string(id.substr(at));
}

std::vector<TokenView> token_views(const std::filesystem::path& library) {
  std::vector<TokenView> out;
  auto config = load_remote_config(library);
  if (!config) return out;
  for (const TokenRecord& t : config->tokens) out.push_back(token_view(t));
  return out;
}

// One `now` serves the whole list, so all bots are judged at the same moment.
std::vector<BotView> bot_views(const std::filesystem::path& library, const DateTime& now) {
  std::vector<BotView> out;
  auto config = load_remote_config(library);
  if (!config) return out;
  for (const TokenRecord& t : config->tokens) out.push_back(bot_view(t, now));
  return out;
}

OrderedJson token_view_json(const TokenView& view) {
  OrderedJson out = OrderedJson::object();
  put_token_members(out, view);
  return out;
}

OrderedJson bot_view_json(const BotView& view) {
  OrderedJson out = OrderedJson::object();
  put_token_members(out, view.token);
  out["status"] = view.status;
  out["legacy"] = view.legacy;
  out["masked_id"] = view.masked_id;
  return out;
}

}  // namespace ulvane
