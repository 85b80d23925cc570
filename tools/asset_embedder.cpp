// Build-time asset embedder: turns a folder of built web files into C++ tables. Every file is
// stored as one brotli stream under the key "/" + its relative path; every script gets a sha256
// source for the page policy; every page gets an (empty) list of its own; both maps are
// perfect-hash tables laid out with the same functions that read them at run time.
//
//   asset_embedder --input DIR --cpp OUT.cpp --blob OUT.bin --function NAME

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "config/static_map.hpp"

namespace fs = std::filesystem;
using tavelorn::config::displaced_index;
using tavelorn::config::Displacement;
using tavelorn::config::hash_key_bytes;
using tavelorn::config::KeyHashes;

namespace {

constexpr int kBrotliQuality = BROTLI_MAX_QUALITY;
constexpr int kBrotliWindowBits = 22;

struct Options {
  fs::path input;
  fs::path cpp;
  fs::path blob;
  std::string function;
};

struct Asset {
  std::string key;
  std::string plain;
  std::string stored;
  std::size_t offset = 0;
};

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "asset_embedder: " << message << '\n';
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return std::move(content).str();
}

void write_file_if_changed(const fs::path& path, const std::string& content) {
  std::error_code ec;
  if (fs::exists(path, ec) && read_file(path) == content) return;
  fs::create_directories(path.parent_path(), ec);
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out.flush()) fail("cannot write " + temp.string());
  }
  fs::rename(temp, path, ec);
  if (ec) fail("cannot write " + path.string() + ": " + ec.message());
}

std::string compress(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(kBrotliQuality, kBrotliWindowBits, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    fail("brotli could not compress a file");
  }
  out.resize(size);
  return out;
}

std::string script_policy_hash(const std::string& plain) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

bool ends_with(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

struct PerfectHash {
  std::uint64_t hash_key = 0;
  std::vector<Displacement> displacements;
  std::vector<std::size_t> slot_of;  // key index -> slot
};

// Hash and displace: buckets of keys (by g) are placed largest first, each with the first pair
// (d1, d2) that sends all of its keys to free, distinct slots. A hash key that leaves a bucket
// unplaceable is replaced by the next one.
std::optional<PerfectHash> try_perfect_hash(const std::vector<std::string>& keys, std::uint64_t hash_key) {
  const std::size_t n = keys.size();
  const std::size_t bucket_count = std::max<std::size_t>(1, (n + 4) / 5);
  std::vector<KeyHashes> hashes;
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) {
    hashes.push_back(hash_key_bytes(keys[i], hash_key));
    buckets[hashes.back().g % bucket_count].push_back(i);
  }
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  PerfectHash result{hash_key, std::vector<Displacement>(bucket_count, Displacement{0, 0}),
                     std::vector<std::size_t>(n, 0)};
  std::vector<bool> taken(n, false);
  for (const std::size_t b : order) {
    const auto& members = buckets[b];
    if (members.empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        std::vector<std::size_t> slots;
        for (const std::size_t k : members) {
          const std::size_t slot = displaced_index(hashes[k], {d1, d2}) % n;
          if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) break;
          slots.push_back(slot);
        }
        if (slots.size() != members.size()) continue;
        for (std::size_t j = 0; j < members.size(); ++j) {
          taken[slots[j]] = true;
          result.slot_of[members[j]] = slots[j];
        }
        result.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return result;
}

PerfectHash perfect_hash(const std::vector<std::string>& keys) {
  for (std::uint64_t hash_key = 1; hash_key < 100000; ++hash_key) {
    if (auto found = try_perfect_hash(keys, hash_key)) return *found;
  }
  fail("no perfect hash found for the asset keys");
}

// A C++ string literal that holds exactly these bytes (octal escapes cannot run into the next character).
std::string cpp_literal(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f && c != '"' && c != '\\' && c != '?') {
      out.push_back(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", u);
      out += escape;
    }
  }
  return out + "\"";
}

std::string generate_source(const Options& options, const std::vector<Asset>& table_order,
                            const PerfectHash& asset_hash, const std::vector<const Asset*>& scripts,
                            const std::vector<std::string>& page_order, const PerfectHash& page_hash) {
  const std::string blob_symbol = "tavelorn_embedded_blob_" + options.function;
  std::string blob_path = fs::absolute(options.blob).string();
  if (blob_path.find_first_of("\"\\\n") != std::string::npos) fail("unusable blob path " + blob_path);

  std::ostringstream out;
  out << "// Generated by asset_embedder from " << options.input.filename().string() << ". Do not edit.\n"
      << "#include \"config/embedded_assets.hpp\"\n\n"
      << "__asm__(\".section .rodata\\n\"\n"
      << "        \".balign 16\\n\"\n"
      << "        \".type " << blob_symbol << ", @object\\n\"\n"
      << "        \"" << blob_symbol << ":\\n\"\n"
      << "        \".incbin \\\"" << blob_path << "\\\"\\n\"\n"
      << "        \".size " << blob_symbol << ", .-" << blob_symbol << "\\n\"\n"
      << "        \".previous\\n\");\n"
      << "extern \"C\" const std::uint8_t " << blob_symbol << "[];\n\n"
      << "namespace {\n"
      << "using namespace tavelorn::config;\n"
      << "const std::uint8_t* const blob = " << blob_symbol << ";\n\n";

  out << "const StoredAsset assets[] = {\n";
  for (const Asset& asset : table_order) {
    out << "    {" << cpp_literal(asset.key) << ", {blob + " << asset.offset << ", " << asset.stored.size()
        << "}},\n";
  }
  if (table_order.empty()) out << "    {\"\", {}},\n";
  out << "};\n\n";

  auto write_displacements = [&](const char* name, const PerfectHash& hash) {
    out << "constexpr Displacement " << name << "[] = {";
    for (const Displacement& d : hash.displacements) out << "{" << d.d1 << "u, " << d.d2 << "u}, ";
    out << "};\n";
  };
  write_displacements("asset_displacements", asset_hash);
  write_displacements("page_displacements", page_hash);

  out << "\nconstexpr PolicyHash script_hashes[] = {\n";
  for (const Asset* script : scripts) {
    out << "    {PolicyHash::Kind::script, \"" << script_policy_hash(script->plain) << "\"},  // "
        << cpp_literal(script->key) << "\n";
  }
  if (scripts.empty()) out << "    {PolicyHash::Kind::script, \"\"},\n";
  out << "};\n\n";

  out << "constexpr PagePolicyHashes pages[] = {\n";
  for (const std::string& page : page_order) out << "    {" << cpp_literal(page) << ", {}},\n";
  if (page_order.empty()) out << "    {\"\", {}},\n";
  out << "};\n\n"
      << "}  // namespace\n\n"
      << "namespace tavelorn::config {\n\n"
      << "const EmbeddedAssetTables& " << options.function << "() {\n"
      << "  static const EmbeddedAssetTables tables{\n"
      << "      {" << asset_hash.hash_key << "ull, asset_displacements},\n"
      << "      std::span(assets, " << table_order.size() << "),\n"
      << "      std::span(script_hashes, " << scripts.size() << "),\n"
      << "      {" << page_hash.hash_key << "ull, page_displacements},\n"
      << "      std::span(pages, " << page_order.size() << "),\n"
      << "  };\n"
      << "  return tables;\n"
      << "}\n\n"
      << "}  // namespace tavelorn::config\n";
  return out.str();
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--input")
      options.input = value;
    else if (flag == "--cpp")
      options.cpp = value;
    else if (flag == "--blob")
      options.blob = value;
    else if (flag == "--function")
      options.function = value;
    else
      fail("unknown option " + flag);
  }
  if (argc % 2 == 0 || options.input.empty() || options.cpp.empty() || options.blob.empty() ||
      options.function.empty()) {
    fail("usage: asset_embedder --input DIR --cpp OUT.cpp --blob OUT.bin --function NAME");
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  if (sodium_init() < 0) fail("libsodium did not start");
  if (!fs::is_directory(options.input)) fail(options.input.string() + " is not a folder");

  std::vector<Asset> assets;
  for (const auto& entry : fs::recursive_directory_iterator(options.input)) {
    if (entry.is_directory()) continue;
    if (!entry.is_regular_file()) fail(entry.path().string() + " is not a regular file");
    const std::string relative = entry.path().lexically_relative(options.input).generic_string();
    assets.push_back({"/" + relative, read_file(entry.path()), {}, 0});
  }
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });

  // Brotli at its best quality is slow on large bundles: compress the files in parallel.
  std::vector<std::future<std::string>> jobs;
  for (const Asset& asset : assets) {
    jobs.push_back(std::async(std::launch::async, [&asset] { return compress(asset.plain); }));
  }
  std::string blob;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    assets[i].stored = jobs[i].get();
    assets[i].offset = blob.size();
    blob += assets[i].stored;
  }

  std::vector<std::string> keys;
  for (const Asset& asset : assets) keys.push_back(asset.key);
  const PerfectHash asset_hash = perfect_hash(keys);
  std::vector<Asset> table_order(assets.size());
  for (std::size_t i = 0; i < assets.size(); ++i) table_order[asset_hash.slot_of[i]] = assets[i];

  std::vector<const Asset*> scripts;
  std::vector<std::string> pages;
  for (const Asset& asset : assets) {
    if (ends_with(asset.key, ".js") || ends_with(asset.key, ".mjs")) scripts.push_back(&asset);
    if (ends_with(asset.key, ".html")) pages.push_back(asset.key);
  }
  std::stable_sort(scripts.begin(), scripts.end(), [](const Asset* a, const Asset* b) {
    return tavelorn::common::to_ascii_upper(a->key) < tavelorn::common::to_ascii_upper(b->key);
  });
  const PerfectHash page_hash = perfect_hash(pages);
  std::vector<std::string> page_order(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) page_order[page_hash.slot_of[i]] = pages[i];

  // The blob first: the source names it, so a rebuild of the source must see the new blob.
  write_file_if_changed(options.blob, blob);
  write_file_if_changed(options.cpp,
                        generate_source(options, table_order, asset_hash, scripts, page_order, page_hash));
  std::cout << "asset_embedder: " << assets.size() << " files, " << blob.size() << " bytes stored\n";
  return 0;
}
