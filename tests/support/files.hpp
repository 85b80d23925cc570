/*
 * Loads a file's bytes, turns bytes into a quoted SHA-256 source or plain text, and gives
 * googletest a readable form of a policy hash.
 */
#pragma once

// Small helpers shared by the test suites.

#include <sodium.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "config/assets.hpp"

namespace tavelorn::testing {

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "'sha256-" + base64(sha256(bytes)) + "'", computed here independently of the embedder.
inline std::string sha256_source(std::span<const std::uint8_t> bytes) {
  // Repeated calls are fine: sodium_init() returns 1 once initialised, and only a negative result
  // means failure.
  if (sodium_init() < 0) return {};
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  // The length counts the closing NUL: 32 digest bytes make 44 characters, padding included, so
  // 45.
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

inline std::string as_text(std::span<const std::uint8_t> bytes) {
  return {bytes.begin(), bytes.end()};
}

}  // namespace tavelorn::testing

namespace tavelorn::config {

// Found by argument-dependent lookup, hence its place in the namespace of PolicyHash.
inline void PrintTo(const PolicyHash& hash, std::ostream* out) {
  *out << (hash.kind == PolicyHash::Kind::script ? "script " : "style ") << hash.source;
}

}  // namespace tavelorn::config
