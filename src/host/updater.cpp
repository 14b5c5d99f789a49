/*
 * Turns the page's update commands into a manifest check and a verified install. A check fetches
 * the manifest and keeps a newer release in found_; the install works from that kept release, so a
 * successful check has to come first. The download arrives through engine callbacks that share one
 * buffer, and the signature is verified over the complete body before the installer gets the
 * bytes. Replies are usually given later, from those callbacks or from the install task. The mutex
 * mu_ guards found_ and busy_, and busy_ stays set from the moment an install is accepted until
 * its reply is due.
 */
#include "host/updater.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <tuple>

#include "host/task_pool.hpp"
#include "host/update_signature.hpp"
#include "net/base64.hpp"
#include "net/http.hpp"
#include "platform/installer.hpp"
#include "platform/paths.hpp"

namespace host {

namespace {

#if defined(__aarch64__)
constexpr const char* kPlatformKey = "linux-aarch64";
#else
constexpr const char* kPlatformKey = "linux-x86_64";
#endif

// A release larger than this is refused rather than held in memory.
constexpr std::size_t kLargestRelease = std::size_t{1} << 30;
// Progress events are sent every this many bytes, and at the end.
constexpr std::size_t kProgressStep = 64 * 1024;

std::string env_text(const char* name) {
  // getenv gives null for an unset variable, and a string must not be built from null, so unset
  // and empty both read as "".
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::optional<config::SemVer> version_of(std::string text) {
  // One leading "v" is dropped, so "v1.4.0" and "1.4.0" give the same version.
  if (text.starts_with('v')) text.erase(0, 1);
  return config::SemVer::parse(text);
}

bool higher(const config::SemVer& a, const config::SemVer& b) {
  // The tuples compare number by number from the left: 1.10.0 is higher than 1.9.5 because 10 > 9,
  // and the patch then no longer matters. Equal versions are not higher.
  return std::tie(a.major, a.minor, a.patch) > std::tie(b.major, b.minor, b.patch);
}

std::string text_member(const nlohmann::json& object, const char* key) {
  // A missing member and one that is not a string both come back as "", so callers test for empty
  // instead of handling types.
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// Leading and trailing white space, as manifests written by hand carry it around the key.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  // Text of white space alone has returned already, so a last character is sure to be found. For "
  // ab\n" first is 1 and the last is 2, giving a length of 2.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The build's own values are placeholders: an address that reaches nothing and a key whose
// file names itself a placeholder.
bool configured(const UpdaterSettings& s) {
  if (s.endpoint.empty() || s.endpoint.find("example.invalid") != std::string::npos) return false;
  // A key that does not decode counts as not configured, the same as an empty one.
  auto key_file = net::base64_decode(s.pubkey);
  return key_file && !key_file->empty() && key_file->find("PLACEHOLDER") == std::string::npos;
}

nlohmann::ordered_json progress_event(const char* name, nlohmann::ordered_json data = nullptr) {
  nlohmann::ordered_json e;
  e["event"] = name;
  // Without data the member is left out altogether, so "Finished" carries only its event name.
  if (!data.is_null()) e["data"] = std::move(data);
  return e;
}

}  // namespace

UpdaterSettings updater_settings(bool automation) {
  UpdaterSettings s{config::updater_endpoint(), config::updater_pubkey(), ""};
  if (!automation) return s;
  // An unset or empty variable leaves the build's value standing, so the endpoint and the key can
  // be replaced independently.
  if (auto endpoint = env_text("TESSELLON_TEST_UPDATER_ENDPOINT"); !endpoint.empty()) s.endpoint = endpoint;
  if (auto key = env_text("TESSELLON_TEST_UPDATER_PUBKEY"); !key.empty()) s.pubkey = key;
  s.ca_file = env_text("TESSELLON_TEST_UPDATER_CA");
  return s;
}

std::optional<std::string> update_address_problem(const std::string& url) {
  if (!url.starts_with("https://") || url.size() <= 8) return "Updates are only fetched over HTTPS, not from " + url + ".";
  return std::nullopt;
}

std::variant<std::optional<Release>, UpdateFailure> release_from_manifest(const std::string& manifest_text,
                                                                          const std::string& current) {
  // The last argument turns exceptions off: malformed text gives a discarded value, which the next
  // line tests.
  auto manifest = nlohmann::json::parse(manifest_text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return UpdateFailure{"The release manifest is not valid JSON."};
  Release r;
  r.version = text_member(manifest, "version");
  auto offered = version_of(r.version);
  auto installed = version_of(current);
  if (!offered) return UpdateFailure{"The release manifest names no readable version."};
  // This comes before the platform and address checks, so an up-to-date program gets "nothing
  // newer" even from a manifest with no entry for its platform. An installed version that cannot
  // be read ends here too.
  if (!installed || !higher(*offered, *installed)) return std::optional<Release>{};
  r.date = text_member(manifest, "pub_date");
  r.notes = text_member(manifest, "notes");
  // Either one entry per platform, or the address and signature at the top.
  const nlohmann::json* entry = &manifest;
  // Once "platforms" is present it decides alone: a missing entry for this platform is a failure,
  // with no return to the address at the top.
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    if (!platforms->is_object() || !platforms->contains(kPlatformKey) || !(*platforms)[kPlatformKey].is_object())
      return UpdateFailure{std::string("The release manifest offers nothing for ") + kPlatformKey + "."};
    // This points into the parsed manifest, which must stay alive and unchanged until the address
    // and signature have been copied out.
    entry = &(*platforms)[kPlatformKey];
  }
  r.url = trimmed(text_member(*entry, "url"));
  r.signature = trimmed(text_member(*entry, "signature"));
  // A release without a signature stops here, so found_ never holds one that could not be checked.
  if (r.url.empty() || r.signature.empty())
    return UpdateFailure{"The release manifest gives no download address or no signature."};
  return std::optional<Release>{std::move(r)};
}

std::optional<CommandResult> UpdaterPlugin::call(App&, const Call&, const std::string& command) {
  // "download" and "install" apart are not offered: a release is installed only as it was checked.
  if (command == "download" || command == "install")
    return CommandResult::failure("Updates are downloaded and installed in one step.");
  return std::nullopt;
}

bool UpdaterPlugin::answers_later(App& app, const Call& call, const std::string& command, const Reply& reply) {
  // True means the command was taken and is answered through `reply`, even if a failure was
  // already given on the spot.
  if (command == "check") {
    check(app, reply);
    return true;
  }
  if (command == "download_and_install") {
    download_and_install(app, call, reply);
    return true;
  }
  return false;
}

void UpdaterPlugin::check(App& app, const Reply& reply) {
  const auto settings = updater_settings(app.automation());
  if (!configured(settings)) return reply(CommandResult::failure(kNotConfigured));
  if (auto problem = update_address_problem(settings.endpoint)) return reply(CommandResult::failure(*problem));
  net::Request request;
  request.url = settings.endpoint;
  request.https_only = true;
  request.ca_file = settings.ca_file;
  request.headers = {{"Accept", "application/json"}};
  request.total_timeout = std::chrono::milliseconds(30000);
  // Copied as text because the callback may run after this function has returned. The callback
  // also captures `this`, so the plugin must outlive the request.
  const std::string current = app.context().package.version.str();
  net::Engine::shared().send_collect(std::move(request), [this, reply, current](net::Response response) {
    if (!response.result.ok()) return reply(CommandResult::failure("Could not check for updates: " + response.result.message()));
    if (response.result.status != 200)
      return reply(CommandResult::failure("The release site answered " + net::status_text(response.result.status) + "."));
    auto read = release_from_manifest(response.body, current);
    if (auto* failure = std::get_if<UpdateFailure>(&read)) return reply(CommandResult::failure(failure->message));
    auto& release = std::get<std::optional<Release>>(read);
    std::lock_guard lock(mu_);
    // A running install keeps its release in place. Otherwise the result is stored even when
    // empty, so a check that finds nothing newer clears an earlier find, while a failed check
    // returned above and leaves it.
    if (!busy_) found_ = release;
    // Success without a record tells the page that there is nothing newer.
    if (!release) return reply(CommandResult::success());
    nlohmann::ordered_json record;
    record["version"] = release->version;
    record["currentVersion"] = current;
    record["date"] = release->date;
    record["body"] = release->notes;
    reply(CommandResult::success(std::move(record)));
  });
}

void UpdaterPlugin::download_and_install(App& app, const Call& call, const Reply& reply) {
  std::optional<Release> release;
  {
    std::lock_guard lock(mu_);
    if (busy_) return reply(CommandResult::failure("An update is already being installed."));
    if (!found_) return reply(CommandResult::failure("There is no update to install; check for updates first."));
    // The release is copied under the lock, so a later check cannot change the address or
    // signature this install works with.
    release = found_;
    // Set in the same locked section that tested it, so two calls cannot both start.
    busy_ = true;
  }
  // Every way out from here must go through finish, or busy_ stays set and later installs are
  // refused. It unlocks before replying, and it leaves found_ alone, so a failed install can be
  // tried again without a new check.
  auto finish = [this, reply](const CommandResult& result) {
    {
      std::lock_guard lock(mu_);
      busy_ = false;
    }
    reply(result);
  };
  // The download address comes from the manifest and the check did not test it, so it meets the
  // HTTPS rule here.
  if (auto problem = update_address_problem(release->url)) return finish(CommandResult::failure(*problem));

  const auto settings = updater_settings(app.automation());
  net::Request request;
  request.url = release->url;
  request.https_only = true;
  request.ca_file = settings.ca_file;
  // A stalled download ends instead of holding the banner at its last percentage.
  request.idle_before_first_piece = std::chrono::milliseconds(60000);
  request.idle_between_pieces = std::chrono::milliseconds(60000);

  struct Download {
    std::string body;
    std::size_t unreported = 0;
    bool too_large = false;
  };
  // Shared by the handlers and the install task, which keeps the body alive until the last of them
  // is done with it.
  auto download = std::make_shared<Download>();
  const std::string window = call.window;
  App* owner = &app;
  net::Handlers handlers;
  handlers.on_headers = [owner, window](int status, const net::Headers& headers) {
    // An answer other than 200 sends no "Started"; on_done reports it as the failure.
    if (status != 200) return;
    nlohmann::ordered_json data;
    data["contentLength"] = nullptr;
    if (auto length = net::header_value(headers, "content-length")) {
      char* end = nullptr;
      const std::string text(*length);
      const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
      // The length is taken only when the whole header text was read as a number: "12abc" stops at
      // the "a" and leaves contentLength null, as a missing header does.
      if (!text.empty() && end != nullptr && *end == '\0') data["contentLength"] = n;
    }
    owner->emit(kUpdateDownloadEvent, progress_event("Started", std::move(data)), window);
  };
  handlers.on_data = [owner, window, download](std::string_view bytes) {
    if (download->too_large) return;
    // Tested before appending, so the body never grows past the limit; exactly 1 GiB is still
    // accepted. Later pieces are dropped, and on_done turns the mark into a failure.
    if (download->body.size() + bytes.size() > kLargestRelease) {
      download->too_large = true;
      return;
    }
    download->body.append(bytes);
    download->unreported += bytes.size();
    if (download->unreported >= kProgressStep) {
      nlohmann::ordered_json data;
      // The bytes since the last event, not a running total. Pieces of 30000 bytes add up to
      // 30000, 60000 and 90000; only the third passes 65536, so one event reports 90000.
      data["chunkLength"] = download->unreported;
      download->unreported = 0;
      owner->emit(kUpdateDownloadEvent, progress_event("Progress", std::move(data)), window);
    }
  };
  handlers.on_done = [owner, window, download, release, settings, finish](const net::Result& result) {
    if (!result.ok()) return finish(CommandResult::failure("Could not download the update: " + result.message()));
    if (result.status != 200)
      return finish(CommandResult::failure("The update download answered " + net::status_text(result.status) + "."));
    if (download->too_large) return finish(CommandResult::failure("The update is too large to download."));
    // Sends the remainder below one step, so the reported chunks add up to the size of the body.
    if (download->unreported > 0) {
      nlohmann::ordered_json data;
      data["chunkLength"] = download->unreported;
      owner->emit(kUpdateDownloadEvent, progress_event("Progress", std::move(data)), window);
    }
    // The signature covers the whole body, so it can only be checked once the last piece is in.
    // Nothing may reach the installer before this returns no problem.
    if (auto problem = signature_problem(settings.pubkey, release->signature, download->body))
      return finish(CommandResult::failure(*problem));
    // Marks a complete and verified download, not a finished install; the outcome of the install
    // comes with the reply.
    owner->emit(kUpdateDownloadEvent, progress_event("Finished"), window);
    // Unpacking takes a while: off the engine's thread.
    spawn_task([download, finish] {
      // The installer gets the same bytes in memory that were just verified. An empty text from it
      // means success.
      auto problem = platform::installer().install(platform::executable_dir(), download->body);
      finish(problem.empty() ? CommandResult::success() : CommandResult::failure(problem));
    });
  };
  net::Engine::shared().start(std::move(request), std::move(handlers));
}

}  // namespace host
