/*
 * Checks the built-in application settings: the content security policy, the main window, the
 * package data and version parsing. The policy is cut into its directives first, so that their
 * order and their contents can be compared one by one.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "config/app_config.hpp"

namespace {

// Cuts the policy at each "; " and keeps the last piece. For that piece end is npos, and npos -
// start is still at least the length left, so substr takes the rest. A policy that ended in "; "
// would add an empty piece and fail the count of seven.
std::vector<std::string> split_directives(const std::string& policy) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto end = policy.find("; ", start);
    out.push_back(policy.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return out;
}

TEST(AppConfig, PolicyHasSevenDirectivesInOrder) {
  auto directives = split_directives(config::content_security_policy());
  ASSERT_EQ(directives.size(), 7u);
  const char* names[] = {"default-src", "connect-src", "img-src", "style-src", "script-src", "worker-src", "font-src"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(directives[i].substr(0, directives[i].find(' ')), names[i]);
  EXPECT_EQ(directives[0], "default-src 'self'");
  EXPECT_EQ(directives[3], "style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(directives[4], "script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'");
  EXPECT_EQ(directives[5], "worker-src 'self' blob:");
  EXPECT_EQ(directives[6], "font-src 'self' data:");
  // Only the start is fixed here, so further sources may follow in this directive.
  EXPECT_EQ(directives[1].rfind("connect-src 'self' http://127.0.0.1:* http://localhost:* https://en.wikipedia.org", 0), 0u);
  EXPECT_EQ(directives[1].find("ipc:"), std::string::npos);
  EXPECT_EQ(directives[2].rfind("img-src 'self' data: blob: https://upload.wikimedia.org", 0), 0u);
}

TEST(AppConfig, MainWindowIsHiddenFramelessAndSized) {
  auto ctx = config::build_app_context();
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const auto& main = ctx.config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Tessellon");
  EXPECT_EQ(main.width, 800);
  EXPECT_EQ(main.height, 600);
  EXPECT_FALSE(main.visible);
  EXPECT_FALSE(main.decorations);
  EXPECT_TRUE(main.create);
  EXPECT_EQ(ctx.config.identifier, "com.orvel.quillmoor");
  EXPECT_EQ(ctx.package.version.str(), "0.1.25");
  // At four bytes per pixel, 4096 bytes are 1024 pixels, such as 32 by 32.
  EXPECT_EQ(ctx.default_icon.width * ctx.default_icon.height * 4, 4096u);
  EXPECT_EQ(ctx.config.plugins["updater"]["endpoints"][0], "https://example.invalid/releases/latest.json");
  // The placeholder endpoint and key mean updates are not configured.
  EXPECT_FALSE(config::updater_configured());
}

TEST(AppConfig, SemverParsing) {
  EXPECT_TRUE(config::SemVer::parse("0.1.25"));
  for (const char* bad : {"", "1", "1.2", "1.2.", "1.2.3.4", "a.b.c"}) EXPECT_FALSE(config::SemVer::parse(bad)) << bad;
}

}  // namespace
