#pragma once
// The configuration the program is built with: identity, the one configured window,
// the content-security policy, build and packaging settings, and the updater's settings.
// Everything here is a constant of the program; nothing is read from a file.

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>


namespace config {

inline constexpr const char* kIdentifier = "com.orvel.quillmoor";
inline constexpr const char* kProductName = "Tessellon";
inline constexpr const char* kVersion = "0.1.25";
// The vendor cloud project's address is a value of the release build; this one reaches nothing.
inline constexpr const char* kCloudProjectOrigin = "https://cloud.example.invalid";

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> x, y;
  std::optional<double> min_width, min_height;
  bool visible = true;
  bool decorations = true;
  bool create = true;
  bool drag_drop_enabled = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool focus = true, focusable = true, shadow = true;
  bool center = false, fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, skip_taskbar = false;
  bool use_https_scheme = false;
};

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  static std::optional<SemVer> parse(const std::string& text);
  std::string str() const;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string internal_name;
};

struct BuildSettings {
  std::string dev_url;      // development server (development builds only)
  std::string frontend_dist;  // built page folder, relative to the configuration
};

struct AppConfiguration {
  std::string identifier;
  std::string product_name;
  std::string executable_name;
  std::string version;
  std::vector<WindowConfig> windows;
  std::string csp;
  bool freeze_prototype = false;
  bool disable_csp_modification = false;
  bool with_global_api = false;
  BuildSettings build;
  std::vector<std::string> icons;
  nlohmann::json plugins;  // {"updater": {"endpoints": [...], "pubkey": "..."}}
};

struct Icon {
  unsigned width = 0, height = 0;
  const unsigned char* rgba = nullptr;  // width * height * 4 bytes, rows from the top
};

struct AppContext {
  AppConfiguration config;
  PackageInfo package;
  Icon default_icon;
};

// The policy text applied to every page the program serves.
std::string content_security_policy();

// The updater's endpoint and key, and whether they name a real release site.
std::string updater_endpoint();
std::string updater_pubkey();
bool updater_configured();

AppContext build_app_context();

}  // namespace config
