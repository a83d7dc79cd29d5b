#include "bridge/token_secret.hpp"

#include <vector>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "core/base/text.hpp"

namespace ulvane {

Result<std::string> random_hex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
    return fail(CoreError::internal("Couldn't draw random bytes for a token. Nothing was changed."));
  }
  std::string hex = hex_lower(buffer.data(), buffer.size());
  OPENSSL_cleanse(buffer.data(), buffer.size());
  return hex;
}

std::string token_hash(std::string_view salt, std::string_view secret) {
  std::string input;
  input.reserve(salt.size() + 1 + secret.size());
  input.append(salt);
  input.push_back('\0');
  input.append(secret);
  std::string hash = sha256_hex(input);
  OPENSSL_cleanse(input.data(), input.size());
  return hash;
}

std::optional<TokenRecord> find_token_by_secret(const RemoteConfig& config, std::string_view secret) {
  const TokenRecord* found = nullptr;
  for (const TokenRecord& token : config.tokens) {
    const std::string hash = token_hash(token.salt, secret);
    const bool same = hash.size() == token.hash.size() &&
                      CRYPTO_memcmp(hash.data(), token.hash.data(), hash.size()) == 0;
    // The walk goes on after a match: its length must not depend on where the token stands.
    if (same && !token.revoked && found == nullptr) found = &token;
  }
  if (found == nullptr) return std::nullopt;
  return *found;
}

}  // namespace ulvane
