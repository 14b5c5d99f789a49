/*
 * Turns the program's constants into one AppContext. build_app_context fills in the names, one
 * window, the content policy and the updater settings, then adds the package data and an icon. It
 * takes the policy text from content_security_policy and the numeric version from SemVer::parse.
 * No state is kept, so each call builds a new context, and the updater functions read the same two
 * constants that go into the plugin settings.
 */
#include "config/app_config.hpp"

#include <charconv>

extern "C" const unsigned char tessellon_default_icon[];

namespace config {

namespace {

// The vendor's release site is not known to this build: the endpoint and key below are
// placeholders, so updates count as not configured until a real build sets them.
constexpr const char* kUpdaterEndpoint = "https://example.invalid/releases/latest.json";
constexpr const char* kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgUExBQ0VIT0xERVIKUldRUExBQ0VIT0xERVJQTEFDRUhPTERFUlBMQUNFSE9MREVSUExBQ0VIT0xERVI=";

// The separator is added only when out already holds text, so none comes before the first item.
std::string join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

}  // namespace

// Accepts exactly three decimal numbers with dots between them: "0.1.25" gives 0, 1 and 25. "1.2"
// fails for want of a second dot, and "1.2.3-beta" fails because text is left over.
std::optional<SemVer> SemVer::parse(const std::string& text) {
  SemVer v;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    // from_chars skips no spaces and takes no sign for an unsigned value. A number too large for
    // unsigned also sets ec, so it is rejected and not wrapped.
    if (ec != std::errc{} || next == p) return std::nullopt;
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
  }
  if (p != end) return std::nullopt;
  return v;
}

std::string SemVer::str() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::string content_security_policy() {
  // The page talks to the native side through the web view's script messages, so the
  // channel needs no source of its own in "connect-src".
  const std::vector<std::pair<std::string, std::vector<std::string>>> directives = {
      {"default-src", {"'self'"}},
      {"connect-src",
       {"'self'", "http://127.0.0.1:*", "http://localhost:*", "https://en.wikipedia.org",
        "https://*.wikipedia.org", "https://upload.wikimedia.org", "https://*.wikimedia.org",
        "https://api.openai.com", "https://api.anthropic.com", "https://generativelanguage.googleapis.com",
        kCloudProjectOrigin, "https://images-api.nasa.gov", "https://collectionapi.metmuseum.org",
        "https://images-assets.nasa.gov", "https://images.metmuseum.org"}},
      {"img-src",
       {"'self'", "data:", "blob:", "https://upload.wikimedia.org", "https://*.wikimedia.org",
        "https://*.wikipedia.org", "https://images-assets.nasa.gov", "https://images.metmuseum.org"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"script-src", {"'self'", "'unsafe-inline'", "'wasm-unsafe-eval'"}},
      {"worker-src", {"'self'", "blob:"}},
      {"font-src", {"'self'", "data:"}},
  };
  // Each directive becomes its name and its sources separated by spaces, as in "worker-src 'self'
  // blob:", and "; " then divides the directives.
  std::vector<std::string> parts;
  for (const auto& [name, sources] : directives) parts.push_back(name + " " + join(sources, " "));
  return join(parts, "; ");
}

std::string updater_endpoint() { return kUpdaterEndpoint; }
std::string updater_pubkey() { return kUpdaterPubkey; }

bool updater_configured() {
  std::string endpoint = kUpdaterEndpoint;
  std::string key = kUpdaterPubkey;
  return endpoint.rfind("https://", 0) == 0 && endpoint.find("example.invalid") == std::string::npos &&
         key.find("PLACEHOLDER") == std::string::npos && !key.empty();
}

AppContext build_app_context() {
  AppContext ctx;
  AppConfiguration& c = ctx.config;
  c.identifier = kIdentifier;
  c.product_name = kProductName;
  c.executable_name = kProductName;
  c.version = kVersion;

  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = kProductName;
  main.width = 800;
  main.height = 600;
  main.visible = false;
  main.decorations = false;
  c.windows = {main};

  c.csp = content_security_policy();
  c.build = {"http://localhost:1420/", "../dist"};
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  // json::array keeps the single endpoint a JSON array, while the nested name and value pairs
  // become objects.
  c.plugins = {{"updater", {{"endpoints", nlohmann::json::array({kUpdaterEndpoint})}, {"pubkey", kUpdaterPubkey}}}};

  // The parsed version is dereferenced without a test, so kVersion must stay in the form that
  // SemVer::parse accepts.
  ctx.package = {kProductName, *SemVer::parse(kVersion), "you", "A learning app", "quillmoor"};
  // Only the pointer is stored, so the icon array must hold 32 * 32 * 4 = 4096 bytes and outlive
  // the context.
  ctx.default_icon = {32, 32, tessellon_default_icon};
  return ctx;
}

}  // namespace config
