/*
 * Looks up embedded files and page policy hashes in generated static tables and unpacks files on
 * request. Both keyed lookups go through one helper that confirms the candidate slot before use; a
 * found file is then decoded from brotli into a new buffer on each call. Decoded files are not
 * cached and the const methods write no member, so calls do not depend on their order.
 */
#include "config/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace tavelorn::config {
namespace {

template <typename Entry>
const Entry* find_entry(std::span<const Entry> entries, const StaticMapShape& shape, std::string_view key) {
  const std::size_t slot = static_map_slot(key, shape, entries.size());
  if (slot >= entries.size()) return nullptr;
  const Entry& entry = entries[slot];
  // A slot inside the table is only a candidate, so the stored key is compared in full; an unknown
  // key that lands on another entry yields nullptr.
  return entry.key == key ? &entry : nullptr;
}

constexpr std::size_t kDecodeStep = 4096;

}  // namespace

std::optional<Bytes> decode_brotli(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  Bytes out;
  out.reserve(stored.size());
  std::size_t consumed = 0;
  std::uint8_t chunk[kDecodeStep];
  for (;;) {
    // A 10000-byte entry is fed as 4096, 4096 and 1808 bytes; an empty one gives a step of 0 and
    // ends as truncated.
    std::size_t step = std::min(kDecodeStep, stored.size() - consumed);
    const std::uint8_t* next_in = stored.data() + consumed;
    std::size_t avail_in = step;
    BrotliDecoderResult result;
    do {
      std::uint8_t* next_out = chunk;
      std::size_t avail_out = sizeof chunk;
      result =
          BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.insert(out.end(), chunk, next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Counts only the bytes the decoder took; what it left lets the success case detect trailing
    // data.
    consumed += step - avail_in;

    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what the embedder wrote.
        if (consumed != stored.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (consumed == stored.size()) return std::nullopt;  // truncated
        break;
      default:
        return std::nullopt;
    }
  }
}

std::optional<Bytes> EmbeddedAssetProvider::fetch_asset(std::string_view key) const {
  const StoredAsset* entry = find_entry(tables_.assets, tables_.asset_map, key);
  if (!entry) return std::nullopt;
  return decode_brotli(entry->stored);
}

std::vector<StoredAsset> EmbeddedAssetProvider::stored_entries() const {
  return {tables_.assets.begin(), tables_.assets.end()};
}

std::vector<PolicyHash> EmbeddedAssetProvider::policy_hashes(std::string_view page_key) const {
  std::vector<PolicyHash> hashes(tables_.script_hashes.begin(), tables_.script_hashes.end());
  if (const PagePolicyHashes* page = find_entry(tables_.pages, tables_.page_map, page_key)) {
    hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  }
  return hashes;
}

}  // namespace tavelorn::config
