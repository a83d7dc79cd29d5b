/*
 * Hashes byte ranges with OpenSSL's SHA-1 and builds Git's blob id on top of that; a failing step
 * gives none.
 */
#include "core/store/git_blob_id.hpp"

#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/base/text.hpp"

namespace ulvane {

std::optional<std::array<unsigned char, 20>> sha1_of(std::initializer_list<std::string_view> parts) {
  // Fetched once for the process, as the SHA-256 of the text helpers is.
  static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (sha1 == nullptr || !ctx || EVP_DigestInit_ex(ctx.get(), sha1, nullptr) != 1) return std::nullopt;
  // The parts form one stream, so large contents need not be copied behind the header first.
  for (std::string_view part : parts) {
    if (EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) return std::nullopt;
  }
  std::array<unsigned char, 20> md{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md.data(), &len) != 1 || len != md.size()) return std::nullopt;
  return md;
}

std::optional<std::string> git_blob_id(std::string_view bytes) {
  // For five bytes the header is "blob 5". The size plus one below takes in the terminator that
  // std::string keeps after its text, so seven bytes are hashed before the contents.
  const std::string header = fmt::format("blob {}", bytes.size());
  auto md = sha1_of({std::string_view(header.data(), header.size() + 1), bytes});  // with its NUL
  if (!md) return std::nullopt;
  return hex_lower(md->data(), md->size());
}

}  // namespace ulvane
