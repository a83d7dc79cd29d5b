// One HTTPS GET on the caller's thread through libcurl's easy interface: https only (redirects too, at
// most 5), peer and host verified against the system's CAs or a given CA file, bounded in time and in
// size. The body goes to a sink chunk by chunk; only a 2xx answer's body reaches it. Error texts are
// worded so that the update texts can tell an unreachable server ("request", "connect", "timed out")
// from an insecure address ("https") and from everything else.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ulvane::update {

struct HttpsLimits {
  std::chrono::milliseconds total{20000};
  std::chrono::milliseconds connect{20000};
  // A transfer slower than this many bytes per second for low_speed_time fails; 0 turns the rule off.
  long low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  // A longer announced length is refused before the body; a body passing it is cut.
  std::uint64_t max_bytes = 1 << 20;
  std::string what = "release manifest";  // names the thing in the texts
};

// Takes each chunk and the announced size (none when the server gives none); an error text stops the
// transfer and becomes its result.
using BodySink = std::function<std::optional<std::string>(std::string_view chunk, std::optional<std::uint64_t> size)>;
// Asked while the transfer runs, between chunks too (so a failure elsewhere stops even a stalled
// transfer); an error text stops the transfer and becomes its result.
using StopCheck = std::function<std::optional<std::string>()>;

// The final answer's status, or the failure text.
std::expected<long, std::string> https_get(const std::string& url, const std::optional<std::filesystem::path>& ca_file,
                                           const HttpsLimits& limits, const BodySink& sink, const StopCheck& stop = {});

// Parses `text` as a URL with curl's URL parser; the parser's message on failure.
std::expected<std::string, std::string> parse_url(std::string_view text);
// The lower-cased scheme of a URL that parse_url accepted.
std::string url_scheme(const std::string& url);

}  // namespace ulvane::update
