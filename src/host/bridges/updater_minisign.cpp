// Minisign verification of update packages: reading the key and the signature file, and checking
// a package's hash and the trusted comment with Ed25519.

#include "host/bridges/updater_minisign.hpp"

#include <cstring>
#include <vector>

namespace tavelorn::host::minisign {
namespace {

// Strips spaces, tabs and line ends from both ends. The result is a view into the caller's text,
// and it is empty when the text holds nothing else.
std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Strict base64 with padding, as minisign writes it; nothing when the text is not that.
std::optional<std::string> decode_base64(std::string_view text) {
  // Four base64 characters give at most three bytes, so a buffer as long as the text is large
  // enough.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium stops at the first character that is not base64 and still reports
  // success. Only the comparison of end with the end of the text turns such a tail into a failure.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines are views into the given text, which must outlive them. A final newline adds no empty
// line ("a\nb\n" gives two lines), while an empty line in the middle is kept, so the line
// positions the readers rely on do not shift.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The key id as minisign shows it: the eight bytes as one little-endian number in hexadecimal.
std::string key_id_text(const KeyId& id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // Walks from the last byte to the first: an id stored as 01 02 03 04 05 06 07 08 is shown as
  // 0807060504030201.
  for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
    text += kDigits[*byte >> 4];
    text += kDigits[*byte & 0xF];
  }
  return text;
}

// The space at the end belongs to each prefix. read_signature cuts off exactly kTrustedPrefix,
// because the signed comment starts right after it.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

}  // namespace

// There are two layers of base64: the whole file is encoded once for transport, and its second
// line is base64 again.
std::optional<MinisignKey> read_public_key(std::string_view base64_file) {
  const auto file = decode_base64(trim(base64_file));
  if (!file) return std::nullopt;
  const std::vector<std::string_view> lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) return std::nullopt;
  const auto raw = decode_base64(trim(lines[1]));
  // The key line must decode to exactly 42 bytes: 2 for the algorithm, 8 for the key id and 32 for
  // the key. The copies below rely on this check for their bounds.
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || raw->compare(0, 2, "Ed") != 0) {
    return std::nullopt;
  }
  MinisignKey key;
  std::memcpy(key.id.data(), raw->data() + 2, kKeyIdBytes);
  std::memcpy(key.key.data(), raw->data() + 2 + kKeyIdBytes, key.key.size());
  return key;
}

// Checks only the shape of the file. Which key and algorithm it names is left to
// signature_mismatch, and whether the signatures hold to verify_signature.
common::Result<MinisignSignature> read_signature(std::string_view base64_file) {
  const auto not_minisign = [] { return common::fail("the update's signature is not a minisign signature"); };
  const auto file = decode_base64(trim(base64_file));
  if (!file) return not_minisign();
  const std::vector<std::string_view> lines = lines_of(*file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return not_minisign();
  }
  const auto raw = decode_base64(trim(lines[1]));
  const auto global = decode_base64(trim(lines[3]));
  MinisignSignature signature;
  // The second line holds 74 bytes (2 algorithm, 8 key id, 64 signature) and the fourth the 64
  // bytes of the global signature.
  if (!raw || raw->size() != 2 + kKeyIdBytes + signature.signature.size() || !global ||
      global->size() != signature.global_signature.size()) {
    return not_minisign();
  }
  std::memcpy(signature.algorithm.data(), raw->data(), 2);
  std::memcpy(signature.key_id.data(), raw->data() + 2, kKeyIdBytes);
  std::memcpy(signature.signature.data(), raw->data() + 2 + kKeyIdBytes, signature.signature.size());
  // Taken without trimming, since the global signature covers the comment byte for byte. It is
  // copied because the lines point into the local file text.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::memcpy(signature.global_signature.data(), global->data(), global->size());
  return signature;
}

// Needs no package bytes, only the key and the signature. The key id comes first, so a signature
// by another key is reported as that, whatever its algorithm.
common::Status signature_mismatch(const MinisignKey& key, const MinisignSignature& signature) {
  if (signature.key_id != key.id) {
    return common::fail("the update was signed with another key (key id " + key_id_text(signature.key_id) +
                        ", expected " + key_id_text(key.id) + ")");
  }
  // "Ed" signs the file's contents directly and "ED" signs their BLAKE2b-512 hash.
  // verify_signature is given only a hash, so it can check only the second kind.
  if (signature.algorithm[0] == 'E' && signature.algorithm[1] == 'd') {
    return common::fail("the update's signature is of the legacy kind, which is not accepted");
  }
  if (signature.algorithm[0] != 'E' || signature.algorithm[1] != 'D') {
    return common::fail("the update's signature uses an unknown algorithm");
  }
  return {};
}

// Looks at neither the key id nor the algorithm, so signature_mismatch has to accept the pair as
// well.
common::Status verify_signature(const MinisignKey& key, const MinisignSignature& signature,
                                const std::array<unsigned char, kHashBytes>& hash) {
  if (crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data()) !=
      0) {
    return common::fail("the update package does not match its signature");
  }
  // The global signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this one package signature. The length is passed explicitly because the signature
  // may contain zero bytes.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()),
                             signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0) {
    return common::fail("the update's trusted comment does not match its signature");
  }
  return {};
}

}  // namespace tavelorn::host::minisign
