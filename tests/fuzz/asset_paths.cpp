// Request paths of the page origin as a page, a link or an attacker might write them: every
// candidate key is looked up in the embedded table only, and whatever is served is a file of
// that table, whole.

#include "fuzz_support.hpp"
#include "host/assets.hpp"

const host::EmbeddedAssets& tessellon_page_assets();

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& assets = tessellon_page_assets();
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const auto keys = host::candidate_keys(path);
  fuzz::check(!keys.empty(), "a request always has a key to try", path);
  const auto served = host::serve(assets, path, "default-src 'self'");
  if (!served) return 0;
  const host::AssetEntry* entry = assets.find(served->key);
  fuzz::check(entry != nullptr, "only a file of the table is served", served->key);
  fuzz::check(served->body.size() == entry->raw_size, "the file is served whole", served->key);
  fuzz::check(served->mime == entry->mime, "with its own media type", served->key);
  bool tried = false;
  for (const auto& key : keys) tried = tried || key == served->key;
  fuzz::check(tried, "the key served is one of the keys tried", served->key);
  return 0;
}
