#pragma once

// Minisign verification of update packages: the public key and the signature file as minisign
// writes them, and the checks of a package's BLAKE2b-512 hash and trusted comment against them.

#include <sodium.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tavelorn::host::minisign {

constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kHashBytes = crypto_generichash_BYTES_MAX;  // BLAKE2b-512
static_assert(kHashBytes == 64);

using KeyId = std::array<unsigned char, kKeyIdBytes>;
using Ed25519Signature = std::array<unsigned char, crypto_sign_BYTES>;

struct MinisignKey {
  KeyId id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct MinisignSignature {
  std::array<unsigned char, 2> algorithm{};
  KeyId key_id{};
  Ed25519Signature signature{};
  std::string trusted_comment;
  Ed25519Signature global_signature{};
};

// The key of a minisign public-key file, given as base64 of the whole file.
std::optional<MinisignKey> read_public_key(std::string_view base64_file);

// A minisign signature file, given as base64 of the whole file, or why it is not one.
common::Result<MinisignSignature> read_signature(std::string_view base64_file);

// Whether the signature can be checked with the key at all: the key's id, the prehashed algorithm.
common::Status signature_mismatch(const MinisignKey& key, const MinisignSignature& signature);

// Checks the package's BLAKE2b-512 hash, then the trusted comment, against the signature.
common::Status verify_signature(const MinisignKey& key, const MinisignSignature& signature,
                                const std::array<unsigned char, kHashBytes>& hash);

}  // namespace tavelorn::host::minisign
