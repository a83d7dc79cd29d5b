// Token secrets and their salted hashes. A secret is kTokenSecretPrefix and 48 lower-case hex digits
// of 24 random bytes; remote.json keeps only a 32-digit salt and the SHA-256 of salt, NUL, secret.
// A secret leaves the store only as the return value of create and rotate: never in an error text,
// a note, the audit log or any file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/remote_config.hpp"
#include "core/base/error.hpp"

namespace ulvane {

// The fixed start of every secret; nothing checks it on a presented secret, only the hash counts.
inline constexpr std::string_view kTokenSecretPrefix = "ulv_";

// Fresh bytes from the system's cryptographic source as 2 * `bytes` hex digits. A failed draw is an
// internal error: a weak secret is never made in its place.
Result<std::string> random_hex(std::size_t bytes);

// SHA-256 over the salt text, one 0x00 byte and the secret, as 64 lower-case hex digits.
std::string token_hash(std::string_view salt, std::string_view secret);

// A copy of the first unrevoked token whose stored hash equals the secret's hash under its salt.
// Every token is hashed and compared over the whole length, so the time taken does not tell where
// (or whether) a token matched.
std::optional<TokenRecord> find_token_by_secret(const RemoteConfig& config, std::string_view secret);

}  // namespace ulvane
