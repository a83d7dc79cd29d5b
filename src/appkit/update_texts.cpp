/*
 * Sorts the updater's free-form error text into fixed sentences, and vets an override of the
 * update address. Error text is lowered once and tested against keyword groups in turn, so the
 * first group that matches decides and the order of the tests is part of the result.
 * update_error_text settles the unavailable, offline and insecure cases itself and passes the rest
 * through classify_update_error to check_reason. check_update_url shares none of this: it takes
 * the address apart by hand and returns one of three outcomes.
 */
#include "appkit/update_texts.hpp"

#include <initializer_list>

#include <fmt/format.h>

#include "core/base/ascii_case.hpp"
#include "core/base/text.hpp"

namespace ulvane {

namespace {

// Plain substring search, so "connect" also matches "connection refused". Keywords must be lower
// case because the text already is.
bool any_of(const std::string& lowered, std::initializer_list<std::string_view> keywords) {
  for (std::string_view k : keywords) {
    if (lowered.find(k) != std::string::npos) return true;
  }
  return false;
}

constexpr std::string_view kUnavailable =
    "Update checks aren't available yet: no Ulvane update has been published. Nothing is wrong with your "
    "install, and Ulvane keeps working as it is. Check again any time.";
constexpr std::string_view kOffline =
    "Ulvane couldn't reach the update server just now (this PC may be offline). Nothing is wrong with your "
    "install; it keeps working as it is.";
constexpr std::string_view kInsecure =
    "The update address isn't a secure (https) address, so Ulvane didn't use it. Your install is unchanged.";

// When the call comes through update_error_text, the network, fetch and 404 keywords are already
// settled there; here they decide for direct calls of classify_update_error with "check".
std::string_view check_reason(const std::string& e) {
  if (any_of(e, {"dns", "resolve", "connect", "timed out", "timeout", "network"}) || any_of(e, {"request"})) {
    return "the update server can't be reached right now";
  }
  if (any_of(e, {"could not fetch"})) return "the update server didn't answer with update information";
  if (any_of(e, {"404", "not found", "status"})) return "no update has been published there yet";
  if (any_of(e, {"json", "parse", "deserialize", "release", "platform", "target"})) {
    return "the update information couldn't be read";
  }
  return "something went wrong while checking";
}

}  // namespace

std::string classify_update_error(std::string_view error, std::string_view context) {
  const std::string e = ascii_lower(error);
  if (context == "check") {
    return fmt::format("Couldn't check for updates: {}. Ulvane keeps working as it is; try again later.",
                       check_reason(e));
  }
  if (any_of(e, {"signature", "verify", "signed version", "signed for version", "tampered", "base64", "minisign",
                 "public key"})) {
    return "The download didn't pass Ulvane's signature check, so nothing was installed.";
  }
  return "The update couldn't be downloaded, so nothing was installed. Try again later.";
}

UpdateErrorText update_error_text(std::string_view error) {
  const std::string e = ascii_lower(error);
  // Tested before the network words: "could not fetch: request timed out" gives unavailable, not
  // offline.
  if (any_of(e, {"could not fetch", "release not found", "404", "not found"})) {
    return {"unavailable", std::string(kUnavailable)};
  }
  if (any_of(e, {"dns", "resolve", "connect", "timed out", "timeout", "network", "request"})) {
    return {"offline", std::string(kOffline)};
  }
  if (any_of(e, {"https", "insecure", "protocol"})) return {"error", std::string(kInsecure)};
  return {"error", classify_update_error(error, "check")};
}

UpdateUrlCheck check_update_url(const std::optional<std::string>& value) {
  if (!value) return NoUpdateUrl{};
  const std::string_view text = trim_white_space(*value);
  if (text.empty()) return NoUpdateUrl{};
  const auto sep = text.find("://");
  if (sep == std::string_view::npos) return UpdateUrlRefused{fmt::format("'{}' is not a URL.", text)};
  const std::string_view scheme = text.substr(0, sep);
  std::string_view authority = text.substr(sep + 3);
  // The authority ends at the first /, ? or #, so an @ later in the path is not taken for a user
  // name.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) {
    return UpdateUrlRefused{"The update URL can't carry a user name or password."};
  }
  std::string_view host;
  // An IPv6 host has colons of its own: "[::1]:8080" gives "::1", where a cut at the first colon
  // would leave "[".
  if (authority.starts_with('[')) {
    host = authority.substr(1);
    host = host.substr(0, host.find(']'));
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return UpdateUrlRefused{fmt::format("'{}' has no host.", text)};
  const std::string lower_scheme = ascii_lower(scheme);
  const std::string lower_host = ascii_lower(host);
  if (lower_scheme == "http") {
    if (lower_host != "::1" && lower_host != "127.0.0.1" && lower_host != "localhost") {
      return UpdateUrlRefused{"Plain http is only allowed to this PC (127.0.0.1); use https."};
    }
  } else if (lower_scheme != "https") {
    return UpdateUrlRefused{fmt::format("'{}' isn't an update URL scheme; use https.", lower_scheme)};
  }
  return UpdateUrl{std::string(text)};
}

}  // namespace ulvane
