/*
 * Decodes minisign keys and signatures into fixed-size records and checks a package against them.
 * Both texts are base64 twice over: the outer layer wraps a whole minisign file, whose key and
 * signature lines are base64 again. Parsing proves only the shape; authenticity is settled in
 * verify_package, which needs the digest of a PackageHasher fed with all the package's bytes in
 * order. verify_package_file does that hashing from disk and then takes the same path.
 */
#include "update/minisign.hpp"

#include <cstring>
#include <optional>
#include <vector>

#include "platform/install_files.hpp"

namespace ulvane::update {

namespace {

// sodium_init picks the implementations; without it nothing is verified.
bool sodium_ready() {
  // sodium_init returns 1 when the library was already set up, so only a negative result is a
  // failure. The static makes the first result stick, also when threads race to get it.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Four characters give at most three bytes, and the extra 3 covers a last incomplete group: 56
  // characters get 45 bytes of room for a 42-byte key.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  // With no ignore set and no end pointer, a stray character anywhere, even a line break, fails
  // the decoding.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

// The views point into `text`, which must outlive them. A final newline adds no empty line, but
// blank lines in between are kept, so line positions stay true.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Starts at the last byte: an id stored as 01 02 03 04 05 06 07 08 prints as "0807060504030201".
std::string hex(const std::array<unsigned char, 8>& id) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  // minisign prints key ids as the little-endian number they are.
  for (size_t i = id.size(); i-- > 0;) {
    s += d[id[i] >> 4];
    s += d[id[i] & 15];
  }
  return s;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_form) {
  if (!sodium_ready()) return std::unexpected("the signature check could not start (libsodium)");
  const auto text = base64_decode(base64_form);
  if (!text) return std::unexpected("the update public key is not base64 of a minisign public key");
  std::optional<std::string> raw;
  for (std::string_view line : lines_of(*text)) {
    // The comment line may be absent; the first other line that is not empty is taken as the key,
    // and later lines are ignored.
    if (line.empty() || line.starts_with(kUntrusted)) continue;
    raw = base64_decode(line);
    break;
  }
  // 42 bytes are a 2-byte algorithm mark, an 8-byte key id and a 32-byte key, hence the copies
  // from offsets 2 and 10.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return std::unexpected("the update public key is not a minisign Ed25519 public key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<PackageSignature, std::string> parse_package_signature(std::string_view base64_form) {
  if (!sodium_ready()) return std::unexpected("the signature check could not start (libsodium)");
  const auto text = base64_decode(base64_form);
  if (!text) return std::unexpected("the package signature is not base64 of a minisign signature file");
  const auto lines = lines_of(*text);
  // The order is fixed: untrusted comment, signature, trusted comment, global signature. The line
  // count is tested first so that the indexes below are valid.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected("the package signature is not a minisign signature file");
  const auto sig = base64_decode(lines[1]);
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
  if (!sig || sig->size() != 74) return std::unexpected("the package signature line is malformed");
  // "Ed" signs the package's bytes themselves, while verify_package has only their hash. The
  // public key carries the mark "Ed" in both schemes.
  if (sig->compare(0, 2, "Ed") == 0)
    return std::unexpected("the package signature uses the legacy minisign format, which is refused");
  if (sig->compare(0, 2, "ED") != 0) return std::unexpected("the package signature uses an unknown algorithm");
  const auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64)
    return std::unexpected("the package signature's trusted comment signature is malformed");
  PackageSignature out;
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

PackageHasher::PackageHasher() {
  (void)sodium_ready();
  // No key, and a 64-byte output; the length given here must equal the size of PackageHash that
  // finish asks for.
  crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void PackageHasher::update(std::string_view bytes) {
  crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Ends the state, so a hasher serves one package: no update or second finish may follow.
PackageHash PackageHasher::finish() {
  PackageHash h{};
  crypto_generichash_final(&state_, h.data(), h.size());
  return h;
}

std::expected<void, std::string> verify_package(const PublicKey& key, const PackageSignature& sig,
                                                const PackageHash& hash, std::string_view version) {
  // The id is only an unsigned label, compared first to give a clearer message; the proof is the
  // signature check that follows.
  if (sig.key_id != key.key_id)
    return std::unexpected("the package signature was made with another key (key id " + hex(sig.key_id) + ")");
  if (crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key.key.data()) != 0)
    return std::unexpected("the package signature does not match the package (tampered or damaged)");
  // The global signature covers the 64 raw signature bytes followed by the comment. That ties the
  // comment to this package, so one taken from another signed package fails.
  std::string signed_part(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_part += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key.key.data()) != 0)
    return std::unexpected("the package signature's trusted comment does not verify");
  // Fields of the trusted comment are separated by tabs or blanks; exactly one names the version.
  std::optional<std::string_view> signed_version;
  std::string_view rest = sig.trusted_comment;
  // "file:a\tversion:1.2.3" gives two fields and the signed version "1.2.3". Neighbouring
  // separators give empty fields, which match nothing.
  while (!rest.empty()) {
    const size_t end = rest.find_first_of(" \t");
    const std::string_view field = rest.substr(0, end);
    if (field.starts_with("version:")) {
      if (signed_version) return std::unexpected("the package signature names its signed version twice");
      signed_version = field.substr(8);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (!signed_version) return std::unexpected("the package signature names no signed version");
  // Compared as text, not by precedence: "v1.2.0" does not match "1.2.0".
  if (*signed_version != version)
    return std::unexpected("the package signature is signed for version " + std::string(*signed_version) +
                           ", not " + std::string(version));
  return {};
}

std::expected<void, std::string> verify_package_file(const PublicKey& key, const PackageSignature& sig,
                                                     const std::filesystem::path& file, std::string_view version) {
  auto fd = platform::open_for_reading(file);
  if (!fd) return std::unexpected("couldn't read the downloaded package to verify its signature: " + fd.error().message());
  PackageHasher hasher;
  std::vector<char> buf(1 << 16);
  while (true) {
    const auto n = platform::read_some(fd->get(), buf.data(), buf.size());
    if (!n) return std::unexpected("couldn't read the downloaded package to verify its signature");
    if (*n == 0) break;
    hasher.update(std::string_view(buf.data(), *n));
  }
  return verify_package(key, sig, hasher.finish(), version);
}

}  // namespace ulvane::update
