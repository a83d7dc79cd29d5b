#include "bridge/token_secret.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/base/text.hpp"

namespace ulvane {

namespace {

// One digest context for a whole walk over the tokens: a context made and fetched for every token
// cost more than hashing its salt and the secret.
class TokenHasher {
 public:
  TokenHasher() : ctx_(EVP_MD_CTX_new()) {}
  ~TokenHasher() { EVP_MD_CTX_free(ctx_); }
  TokenHasher(const TokenHasher&) = delete;
  TokenHasher& operator=(const TokenHasher&) = delete;

  std::string hash(std::string_view salt, std::string_view secret) {
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    static constexpr unsigned char kNul = 0;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    const bool ok = ctx_ != nullptr && sha256 != nullptr && EVP_DigestInit_ex2(ctx_, sha256, nullptr) == 1 &&
                    EVP_DigestUpdate(ctx_, salt.data(), salt.size()) == 1 && EVP_DigestUpdate(ctx_, &kNul, 1) == 1 &&
                    EVP_DigestUpdate(ctx_, secret.data(), secret.size()) == 1 &&
                    EVP_DigestFinal_ex(ctx_, md, &len) == 1 && len == 32;
    if (!ok) {
      // A token check without its hash would let every secret in or none; neither may pass silently.
      std::fputs("ulvane: SHA-256 is not available from the crypto library\n", stderr);
      std::abort();
    }
    std::string hex = hex_lower(md, len);
    OPENSSL_cleanse(md, sizeof md);
    return hex;
  }

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace

Result<std::string> random_hex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
    return fail(CoreError::internal("Couldn't draw random bytes for a token. Nothing was changed."));
  }
  std::string hex = hex_lower(buffer.data(), buffer.size());
  OPENSSL_cleanse(buffer.data(), buffer.size());
  return hex;
}

std::string token_hash(std::string_view salt, std::string_view secret) { return TokenHasher().hash(salt, secret); }

std::optional<TokenRecord> find_token_by_secret(const RemoteConfig& config, std::string_view secret) {
  TokenHasher hasher;
  const TokenRecord* found = nullptr;
  for (const TokenRecord& token : config.tokens) {
    const std::string hash = hasher.hash(token.salt, secret);
    const bool same = hash.size() == token.hash.size() &&
                      CRYPTO_memcmp(hash.data(), token.hash.data(), hash.size()) == 0;
    // The walk goes on after a match: its length must not depend on where the token stands.
    if (same && !token.revoked && found == nullptr) found = &token;
  }
  if (found == nullptr) return std::nullopt;
  return *found;
}

}  // namespace ulvane
