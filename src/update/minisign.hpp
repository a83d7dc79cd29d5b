// Minisign signatures of update packages. The public key is the base64 text of a minisign public key
// file (its comment line and key line). A package's signature is the base64 text of its signature
// file: the prehashed algorithm "ED" (Ed25519 over the BLAKE2b-512 of the package), the signer's key
// id, and a trusted comment with its own global signature. The trusted comment must carry the field
// `version:<v>` naming the version the manifest offers, so an old signed package cannot pass as new.
// Every refusal text says "signature".
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <sodium.h>

namespace ulvane::update {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct PackageSignature {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

using PackageHash = std::array<unsigned char, 64>;

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_form);
std::expected<PackageSignature, std::string> parse_package_signature(std::string_view base64_form);

// BLAKE2b-512 of a package as its bytes arrive.
class PackageHasher {
 public:
  PackageHasher();
  void update(std::string_view bytes);
  PackageHash finish();

 private:
  crypto_generichash_state state_;
};

// Checks the key id, the signature over `hash`, the trusted comment's global signature and its
// `version:` field against `version`.
std::expected<void, std::string> verify_package(const PublicKey& key, const PackageSignature& sig,
                                                const PackageHash& hash, std::string_view version);
// The same over a file read back from disk.
std::expected<void, std::string> verify_package_file(const PublicKey& key, const PackageSignature& sig,
                                                     const std::filesystem::path& file, std::string_view version);

}  // namespace ulvane::update
