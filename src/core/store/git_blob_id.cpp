#include "core/store/git_blob_id.hpp"

#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/base/text.hpp"

namespace ulvane {

std::optional<std::string> git_blob_id(std::string_view bytes) {
  // Fetched once for the process, as the SHA-256 of the text helpers is.
  static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  const std::string header = fmt::format("blob {}", bytes.size());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const bool ok = sha1 != nullptr && ctx && EVP_DigestInit_ex(ctx.get(), sha1, nullptr) == 1 &&
                  EVP_DigestUpdate(ctx.get(), header.data(), header.size() + 1) == 1 &&  // with its NUL
                  EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx.get(), md, &len) == 1 && len == 20;
  if (!ok) return std::nullopt;
  return hex_lower(md, len);
}

}  // namespace ulvane
