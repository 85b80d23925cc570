#pragma once

// A perfect-hash map fixed at build time (hash and displace). The build-time generator and the
// run-time lookup share these functions, so a table can only be read the way it was laid out.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tavelorn::config {

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

// The three numbers a key contributes: g picks the displacement pair, f1 and f2 place the entry.
struct KeyHashes {
  std::uint32_t g;
  std::uint32_t f1;
  std::uint32_t f2;
};

// The shape of one generated map: its hash key and its displacement pairs.
struct StaticMapShape {
  std::uint64_t hash_key = 0;
  std::span<const Displacement> displacements;
};

constexpr std::uint64_t mix64(std::uint64_t x) {
  // splitmix64's finaliser: every input bit reaches every output bit.
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

constexpr KeyHashes hash_key_bytes(std::string_view key, std::uint64_t hash_key) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix64(hash_key);  // FNV-1a over the key's bytes
  for (const char c : key) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 0x100000001b3ULL;
  }
  const std::uint64_t first = mix64(h ^ key.size());
  const std::uint64_t second = mix64(first ^ 0x9e3779b97f4a7c15ULL);
  return {static_cast<std::uint32_t>(first >> 32), static_cast<std::uint32_t>(first),
          static_cast<std::uint32_t>(second)};
}

constexpr std::uint32_t displaced_index(const KeyHashes& h, Displacement d) {
  return d.d2 + h.f1 * d.d1 + h.f2;  // modulo 2^32 by unsigned arithmetic
}

// The slot a key must occupy, or the slot that holds it; the caller compares the key stored there.
constexpr std::size_t static_map_slot(std::string_view key, const StaticMapShape& shape,
                                      std::size_t entry_count) {
  if (entry_count == 0 || shape.displacements.empty()) return entry_count;
  const KeyHashes h = hash_key_bytes(key, shape.hash_key);
  const Displacement d = shape.displacements[h.g % shape.displacements.size()];
  return displaced_index(h, d) % entry_count;
}

}  // namespace tavelorn::config
