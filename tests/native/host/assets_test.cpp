/*
 * Checks how the host turns request paths into keys of the embedded page assets, serves the
 * matching bodies and extends the content security policy. The tests read the real table behind
 * tessellon_page_assets(), so they need a page build with a main script under /assets/index- and
 * at least one script hash. Serving is followed from path to key to decompressed body, and the
 * policy tests start either from the configured policy or from a short literal one.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/app_config.hpp"
#include "host/assets.hpp"
#include "host/test_hooks.hpp"

// Declared outside the unnamed namespace, because inside it the function would get internal
// linkage and not link to its definition.
const host::EmbeddedAssets& tessellon_page_assets();

namespace {

const host::EmbeddedAssets& page() { return tessellon_page_assets(); }

// Takes the first table entry with this prefix and a .js ending, so /assets/index-x.js matches and
// /assets/index-x.css does not. The result is empty when no entry fits, which the caller must
// check.
std::string main_script_path() {
  for (std::size_t i = 0; i < page().entry_count; ++i) {
    std::string path = page().entries[i].path;
    if (path.rfind("/assets/index-", 0) == 0 && path.size() > 3 && path.substr(path.size() - 3) == ".js") return path;
  }
  return {};
}

TEST(AssetKeys, RequestPathsMapToCandidateKeys) {
  struct Case {
    const char* path;
    const char* first;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/a.js/", "/assets/a.js"},      // one trailing slash is dropped
      {"/assets/a.js//", "/assets/a.js/"},    // only one
      {"/a%20b.css", "/a b.css"},             // percent-decoded
      {"/bad%zz", "/bad%zz"},                 // a broken escape stays as written
      {"settings", "/settings"},
  };
  for (const auto& c : cases) {
    auto keys = host::candidate_keys(c.path);
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0], c.first) << c.path;
    EXPECT_EQ(keys[1], std::string(c.first) + ".html") << c.path;
    // The entry document closes the list for each path here, the same fallback the serving test
    // expects for /settings/providers.
    EXPECT_EQ(keys[3], "/index.html");
  }
}

TEST(AssetServing, EntryDocumentAndFallbacksCarryThePolicy) {
  std::string policy = config::content_security_policy();
  for (const char* path : {"/", "", "/settings/providers", "/index.html"}) {
    auto served = host::serve(page(), path, policy);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->key, "/index.html") << path;
    EXPECT_EQ(served->mime, "text/html");
    EXPECT_NE(served->body.find("<div id=\"root\"></div>"), std::string::npos);
    ASSERT_TRUE(served->csp) << path;
  }
}

TEST(AssetServing, ScriptsAndStylesAreServedWithoutThePolicy) {
  std::string script = main_script_path();
  ASSERT_FALSE(script.empty());
  // The added slash must be dropped on the way, since the served key is compared with the plain
  // path.
  auto served = host::serve(page(), script + "/", config::content_security_policy());
  ASSERT_TRUE(served);
  EXPECT_EQ(served->key, script);
  EXPECT_EQ(served->mime, "text/javascript");
  EXPECT_FALSE(served->csp);
  const host::AssetEntry* entry = page().find(script);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(served->body.size(), entry->raw_size);
}

TEST(AssetServing, EveryStreamDecompressesToItsRecordedSize) {
  // Guards against a nearly empty table, with which the loop below would prove little.
  ASSERT_GT(page().entry_count, 2u);
  for (std::size_t i = 0; i < page().entry_count; ++i) {
    auto body = page().read(page().entries[i]);
    ASSERT_TRUE(body) << page().entries[i].path;
    EXPECT_EQ(body->size(), page().entries[i].raw_size);
  }
}

TEST(Csp, ScriptHashesAreAddedToScriptSrcOnly) {
  std::string extended = host::extend_csp(config::content_security_policy(), page(), "/index.html");
  auto script_src = extended.find("script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'");
  // Marks the end of script-src: a hash placed between the two positions belongs to that
  // directive.
  auto worker_src = extended.find("; worker-src");
  ASSERT_NE(script_src, std::string::npos);
  ASSERT_NE(worker_src, std::string::npos);
  ASSERT_GT(page().script_hash_count, 0u);
  for (std::size_t i = 0; i < page().script_hash_count; ++i) {
    std::string h = page().script_hashes[i];
    // A quoted hash source has 2 quotes, 7 characters of "sha256-" and 44 of base64 for 32 bytes:
    // 53 in all.
    EXPECT_EQ(h.size(), 53u);
    auto at = extended.find(h);
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(at, script_src);
    EXPECT_LT(at, worker_src);
  }
  // The other directives are untouched and keep their order.
  EXPECT_EQ(extended.substr(0, extended.find("; script-src")),
            config::content_security_policy().substr(0, config::content_security_policy().find("; script-src")));
}

TEST(Csp, ScriptSrcIsAddedWhenAPolicyHasNone) {
  std::string extended = host::extend_csp("default-src 'self'", page(), "/index.html");
  // Only the start is compared, because the hash itself depends on the page build.
  EXPECT_EQ(extended.rfind("default-src 'self'; script-src 'sha256-", 0), 0u);
}

}  // namespace

TEST(AutomationPolicy, LetsPicturesFromLoopbackStandInsShowAndChangesNothingElse) {
  EXPECT_EQ(host::test_hooks::automation_policy("default-src 'self'; img-src 'self' data:; connect-src 'self'"),
            "default-src 'self'; img-src http://127.0.0.1:* 'self' data:; connect-src 'self'");
  // Without an img-src directive there is nothing to extend, and none is added.
  EXPECT_EQ(host::test_hooks::automation_policy("default-src 'self'"), "default-src 'self'");
}
