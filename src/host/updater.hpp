#pragma once
// The updater plugin: reads the signed release manifest over HTTPS, and downloads, checks
// and installs a newer release, reporting "Started", "Progress" and "Finished" to the page
// that asked.

#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "host/app.hpp"

namespace host {

// Where updates come from. The build's own values are placeholders; only --automation
// takes the test release site from TESSELLON_TEST_UPDATER_ENDPOINT, _PUBKEY and _CA.
struct UpdaterSettings {
  std::string endpoint;
  std::string pubkey;   // base64 of the minisign public-key file
  std::string ca_file;  // certificates trusted in place of the system's; empty: the system's
};
UpdaterSettings updater_settings(bool automation);

// One release offered by the manifest for this platform.
struct Release {
  std::string version;
  std::string date;
  std::string notes;
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

struct UpdateFailure {
  std::string message;
};

// The release the manifest offers when its version is higher than `current`; nothing when
// it is not; a failure for a manifest that cannot be read or offers nothing for this platform.
std::variant<std::optional<Release>, UpdateFailure> release_from_manifest(const std::string& manifest_text,
                                                                          const std::string& current);

// Why an address may not be used for updates (only https is), or nothing.
std::optional<std::string> update_address_problem(const std::string& url);

// The page's event for download progress: {"event": "Started" | "Progress" | "Finished", "data": …}.
inline constexpr const char* kUpdateDownloadEvent = "updater://download";

class UpdaterPlugin : public Plugin {
 public:
  static constexpr const char* kNotConfigured = "Updates are not configured for this build.";
  std::string name() const override { return "updater"; }
  std::optional<CommandResult> call(App& app, const Call& call, const std::string& command) override;
  bool answers_later(App& app, const Call& call, const std::string& command, const Reply& reply) override;

 private:
  void check(App& app, const Reply& reply);
  void download_and_install(App& app, const Call& call, const Reply& reply);

  std::mutex mu_;
  std::optional<Release> found_;  // the release the last check found
  bool busy_ = false;             // a download or install is running
};

}  // namespace host
