/*
 * Hands addresses and files to the desktop through GIO. Paths are first turned into file URIs, so
 * opening a file and opening an address end in the same launch call. Revealing an item asks the
 * file manager on the session bus and falls back to opening the parent folder. The shared opener
 * is made on first use under a mutex.
 */
#include "platform/open.hpp"

#include <gio/gio.h>

#include <mutex>

namespace platform {

namespace {

std::string launch_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string text = "Could not open " + uri + ": " + (error != nullptr ? error->message : "unknown error");
    if (error != nullptr) g_error_free(error);
    return text;
  }
  return {};
}

std::string file_uri(const std::filesystem::path& path, std::string& uri) {
  GError* error = nullptr;
  // Fails for a relative path, since a file URI needs an absolute one.
  char* raw = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (raw == nullptr) {
    std::string text = "Could not open " + path.string() + ": " + (error != nullptr ? error->message : "bad path");
    if (error != nullptr) g_error_free(error);
    return text;
  }
  uri = raw;
  g_free(raw);
  return {};
}

class DesktopOpener : public Opener {
 public:
  std::string open_url(const std::string& url) override { return launch_uri(url); }

  std::string open_path(const std::filesystem::path& path) override {
    std::string uri;
    if (auto err = file_uri(path, uri); !err.empty()) return err;
    return launch_uri(uri);
  }

  std::string reveal(const std::filesystem::path& path) override {
    std::string uri;
    if (auto err = file_uri(path, uri); !err.empty()) return err;
    // The freedesktop file-manager interface selects the item; without one, open its folder.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus != nullptr) {
      const char* uris[] = {uri.c_str(), nullptr};
      // The array must end in a null pointer, which is how "^as" finds its length. The call blocks
      // for up to 5000 ms.
      GVariant* result = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      g_object_unref(bus);
      if (result != nullptr) {
        g_variant_unref(result);
        return {};
      }
    }
    // A missing bus or file manager is not reported; only the fallback's result reaches the
    // caller.
    if (error != nullptr) g_error_free(error);
    return open_path(path.parent_path());
  }
};

std::mutex g_mu;
std::unique_ptr<Opener> g_opener;

}  // namespace

Opener& opener() {
  std::lock_guard lock(g_mu);
  if (!g_opener) g_opener = std::make_unique<DesktopOpener>();
  return *g_opener;
}

void set_opener(std::unique_ptr<Opener> replacement) {
  // Ends the life of the previous opener, so references to it must be out of use.
  std::lock_guard lock(g_mu);
  g_opener = std::move(replacement);
}

}  // namespace platform
