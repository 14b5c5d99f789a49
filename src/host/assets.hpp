#pragma once
// The page's files, embedded Brotli-compressed at build time, and how a request path
// maps onto them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct AssetEntry {
  const char* path;  // URL path, beginning with "/"
  const char* mime;
  std::uint32_t offset;  // into the compressed blob
  std::uint32_t size;    // compressed bytes
  std::uint32_t raw_size;
};

struct InlineHashes {
  const char* path;
  const char* const* hashes;  // null-terminated list of hash sources
};

// One immutable asset set, as the build generates it.
struct EmbeddedAssets {
  const unsigned char* blob;
  const AssetEntry* entries;
  std::size_t entry_count;
  const char* const* script_hashes;  // "'sha256-…'" sources, in upper-cased name order
  std::size_t script_hash_count;
  const InlineHashes* inline_hashes;
  std::size_t inline_count;

  const AssetEntry* find(std::string_view key) const;
  // The file's uncompressed bytes; empty on a damaged stream (cannot happen for a good build).
  std::optional<std::string> read(const AssetEntry& entry) const;
  std::vector<std::string> inline_hashes_for(std::string_view path) const;
};

// What a request of the page origin is answered with.
struct ServedAsset {
  std::string key;
  std::string mime;
  std::string body;
  std::optional<std::string> csp;  // only for HTML documents
};

// Request path -> asset key: drop one trailing "/", percent-decode, empty -> "index.html",
// drop one leading "/". Then try key, key + ".html", key + "/index.html", "/index.html".
std::vector<std::string> candidate_keys(std::string_view request_path);

// Adds the script hashes (and the document's inline hashes) to "script-src".
std::string extend_csp(std::string_view policy, const EmbeddedAssets& assets, std::string_view document);

// Looks up a request path and returns the decompressed file, or nothing ("not found").
std::optional<ServedAsset> serve(const EmbeddedAssets& assets, std::string_view request_path,
                                 std::string_view policy);

}  // namespace host
