/*
 * Hashes a text with SHA-256, going on from the state saved after an earlier text under the same
 * key when that text is its prefix. Each call replaces its key's entry and puts the new one in
 * front, so the entries that went longest without a call are dropped first when the limits are
 * passed.
 */
#include "core/base/growing_hash.hpp"

#include <openssl/evp.h>

#include "core/base/text.hpp"

namespace ulvane {

namespace {

struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_MD_CTX, CtxFree>;

void check(int ok) {
  if (ok != 1) sha256_missing();
}

}  // namespace

struct GrowingTextHash::Entry {
  std::string key;
  std::string text;
  Ctx state;  // after `text`
};

GrowingTextHash::GrowingTextHash(std::size_t entries, std::size_t max_bytes)
    : max_entries_(entries), max_bytes_(max_bytes) {}
GrowingTextHash::GrowingTextHash(GrowingTextHash&&) noexcept = default;
GrowingTextHash& GrowingTextHash::operator=(GrowingTextHash&&) noexcept = default;
GrowingTextHash::~GrowingTextHash() = default;

std::string GrowingTextHash::short_hash(std::string_view key, std::string_view text) {
  auto it = entries_.begin();
  while (it != entries_.end() && it->key != key) ++it;
  Ctx state(EVP_MD_CTX_new());
  if (!state) sha256_missing();
  std::string_view rest = text;
  // A text that was shortened or edited inside fails this test and is hashed from the start.
  if (it != entries_.end() && text.starts_with(it->text)) {
    check(EVP_MD_CTX_copy_ex(state.get(), it->state.get()));
    rest.remove_prefix(it->text.size());
  } else {
    check(EVP_DigestInit_ex(state.get(), sha256_method(), nullptr));
  }
  check(EVP_DigestUpdate(state.get(), rest.data(), rest.size()));
  Ctx kept(EVP_MD_CTX_new());
  if (!kept) sha256_missing();
  // Copied before the final call, after which a context can take no more data.
  check(EVP_MD_CTX_copy_ex(kept.get(), state.get()));
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  check(EVP_DigestFinal_ex(state.get(), md, &len));
  if (len != 32) sha256_missing();

  if (it != entries_.end()) {
    bytes_ -= it->text.size();
    entries_.erase(it);
  }
  // A text larger than the whole budget is not kept: the next one hashes from the start.
  if (text.size() <= max_bytes_) {
    entries_.push_front(Entry{std::string(key), std::string(text), std::move(kept)});
    bytes_ += text.size();
    // The new entry fits the byte budget by itself, so that limit drops older entries only.
    while (entries_.size() > max_entries_ || bytes_ > max_bytes_) {
      bytes_ -= entries_.back().text.size();
      entries_.pop_back();
    }
  }
  return hex_lower(md, 8);
}

}  // namespace ulvane
