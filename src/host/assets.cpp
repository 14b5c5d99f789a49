/*
 * Answers a request path from the embedded files. `serve` tries the keys from candidate_keys in
 * order, takes the first one `find` knows, unpacks it with `read`, and gives HTML documents a
 * content policy extended with their script hashes. The lookup index in `find` is the only shared
 * state and has its own lock.
 */
#include "host/assets.hpp"

#include <brotli/decode.h>

#include <mutex>
#include <unordered_map>

namespace host {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Both digits must exist: "%41" gives 4 * 16 + 1 = 65, "A", while "%4" or "%zz" is copied
    // unchanged. The text is decoded once only, so "%2541" becomes "%41".
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

const AssetEntry* EmbeddedAssets::find(std::string_view key) const {
  // Built once per asset set; the set never changes.
  static std::mutex mu;
  // Keyed by the set's address, with views into its path strings, so a set must keep its place and
  // its contents once it has been searched.
  static std::unordered_map<const EmbeddedAssets*, std::unordered_map<std::string_view, const AssetEntry*>> indexes;
  std::lock_guard lock(mu);
  auto& index = indexes[this];
  if (index.empty()) {
    // `emplace` keeps the first entry when two share a path.
    for (std::size_t i = 0; i < entry_count; ++i) index.emplace(entries[i].path, &entries[i]);
  }
  auto it = index.find(key);
  return it == index.end() ? nullptr : it->second;
}

std::optional<std::string> EmbeddedAssets::read(const AssetEntry& entry) const {
  std::string out(entry.raw_size, '\0');
  // Goes in as the room in the buffer and comes back as the number of bytes written.
  std::size_t decoded = entry.raw_size;
  // An empty file is a success with an empty body and does not reach the decoder.
  if (entry.raw_size == 0) return out;
  auto rc = BrotliDecoderDecompress(entry.size, blob + entry.offset, &decoded,
                                    reinterpret_cast<std::uint8_t*>(out.data()));
  // A stream that decodes cleanly but to fewer bytes than recorded counts as damaged too.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.raw_size) return std::nullopt;
  return out;
}

std::vector<std::string> EmbeddedAssets::inline_hashes_for(std::string_view path) const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < inline_count; ++i) {
    // A null path is skipped first, since comparing a string view with a null pointer is
    // undefined.
    if (inline_hashes[i].path == nullptr || path != inline_hashes[i].path) continue;
    for (auto h = inline_hashes[i].hashes; *h != nullptr; ++h) out.emplace_back(*h);
  }
  return out;
}

// "/docs/" gives "/docs", "/docs.html", "/docs/index.html" and "/index.html"; "/" starts with
// "/index.html". The trailing slash is dropped before decoding, so an encoded "%2F" at the end
// stays part of the key.
std::vector<std::string> candidate_keys(std::string_view request_path) {
  std::string_view path = request_path;
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  std::string key;
  if (decoded.empty()) {
    key = "index.html";
  } else {
    key = decoded[0] == '/' ? decoded.substr(1) : decoded;
  }
  key.insert(key.begin(), '/');
  // The exact file comes first, and the main page last as the fallback for unknown paths.
  return {key, key + ".html", key + "/index.html", "/index.html"};
}

std::string extend_csp(std::string_view policy, const EmbeddedAssets& assets, std::string_view document) {
  std::vector<std::string> extra;
  for (std::size_t i = 0; i < assets.script_hash_count; ++i) extra.emplace_back(assets.script_hashes[i]);
  for (auto& h : assets.inline_hashes_for(document)) extra.push_back(std::move(h));

  std::string out;
  bool found = false;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    // The last directive needs no semicolon: `end` becomes the policy's size, and `start` then
    // passes it and ends the loop.
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = policy.substr(start, end - start);
    while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
    while (!directive.empty() && directive.back() == ' ') directive.remove_suffix(1);
    // Blank directives are left out, so "a;;b" is written as "a; b".
    if (!directive.empty()) {
      if (!out.empty()) out += "; ";
      out += directive;
      // The name runs up to the first space, or is the whole directive when there is none;
      // "script-src-elem" therefore does not match.
      std::string_view name = directive.substr(0, directive.find(' '));
      if (name == "script-src") {
        found = true;
        for (const auto& h : extra) {
          // Equal hashes (identical chunks) are listed once.
          if (out.find(h) == std::string::npos) out += " " + h;
        }
      }
    }
    start = end + 1;
  }
  // A policy without "script-src" gains one holding just the hashes; with no hashes nothing is
  // added.
  if (!found && !extra.empty()) {
    out += out.empty() ? "script-src" : "; script-src";
    for (const auto& h : extra) out += " " + h;
  }
  return out;
}

std::optional<ServedAsset> serve(const EmbeddedAssets& assets, std::string_view request_path,
                                 std::string_view policy) {
  for (auto& key : candidate_keys(request_path)) {
    const AssetEntry* entry = assets.find(key);
    if (entry == nullptr) continue;
    auto body = assets.read(*entry);
    // A damaged file ends the search, rather than letting a later candidate such as the main page
    // answer in its place.
    if (!body) return std::nullopt;
    ServedAsset served{key, entry->mime, std::move(*body), std::nullopt};
    // Goes by the key that matched, not by the request: "/docs" found as "/docs.html" gets the
    // policy with that document's inline hashes.
    if (ends_with(key, ".html") && !policy.empty()) served.csp = extend_csp(policy, assets, key);
    return served;
  }
  return std::nullopt;
}

}  // namespace host
