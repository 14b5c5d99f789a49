/*
 * Gives picture tests a throwaway program environment and turns callback-based calls into values a
 * test can check in order. A test scripts the fake server with route, reply and picture_reply,
 * joined by script_of, and reaches it through client_of. Data has to exist before code that looks
 * up the data folder, because its constructor writes the settings and sets the environment
 * variable first. An asynchronous call takes Awaited::callback, and Awaited::get then blocks for
 * the outcome; drive does the waiting where the engine runs on a manual clock.
 */
#pragma once
// A data folder with the real database and settings store, the ComfyUI stand-in, and ways to
// await the asynchronous picture functions and commands.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "host/app.hpp"
#include "host/settings_store.hpp"
#include "images/comfy.hpp"
#include "images/image_edit.hpp"
#include "net/base64.hpp"
#include "shell/persist/database.hpp"
#include "support/sqlite_cli.hpp"
#include "support/stand_in.hpp"
#include "support/temp_dir.hpp"

namespace images_test {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using namespace images;
using test_support::extra_stand_in;
using test_support::refused_address;
using test_support::stand_in;

// Real time, not manual-clock time; it bounds both Awaited::get and drive.
inline constexpr auto kPatience = 60s;
inline constexpr const char* kPromptId = "6d5b1c1e-8a2f-4f7e-9b7c-2f4a1e0c9d11";

inline std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A route of the stand-in's script.
inline json route(const std::string& method, const std::string& path, json responses) {
  return {{"method", method}, {"path", path}, {"responses", std::move(responses)}};
}
// The body is dumped to text first, so the script carries it as a JSON string and not as a nested
// object.
inline json reply(int status, const json& body) {
  return {{"status", status}, {"headers", {{"Content-Type", "application/json"}}}, {"body", body.dump()}};
}
// Picture bytes need not be valid UTF-8, which a JSON string requires, so they travel as base64 in
// a one-element body list.
inline json picture_reply(const std::string& bytes) {
  return {{"status", 200},
          {"headers", {{"Content-Type", "image/png"}}},
          {"body", json::array({{{"base64", net::base64_encode(bytes)}}})}};
}
inline std::string script_of(const std::vector<json>& routes) { return json{{"routes", routes}}.dump(); }

// The finished history entry of one picture.
inline json history_entry(const std::string& filename, const std::string& subfolder = "", const std::string& type = "output") {
  return {{"outputs", {{"9", {{"images", json::array({{{"filename", filename}, {"subfolder", subfolder}, {"type", type}}})}}}}},
          {"status", {{"status_str", "success"}, {"completed", true}}}};
}

// The data folder of one test: settings with a profile override, the database, an App.
struct Data {
  // Declared first so that it is destroyed last, after app and db have been released.
  test_support::TempDir dir{"tessellon-images"};
  std::shared_ptr<host::AppDb> db;
  std::unique_ptr<host::App> app;

  explicit Data(const std::string& profile = "mid-tier") {
    // The temporary stream closes at the end of this statement, so the settings are on disk before
    // the App is built.
    std::ofstream(dir.path() / "settings.json") << json{{"providerSettings", {{"profileOverride", profile}}}}.dump();
    // The variable belongs to the whole process; the final 1 replaces the value left by an earlier
    // Data.
    EXPECT_EQ(::setenv("TESSELLON_DATA_DIR", dir.path().c_str(), 1), 0);
    app = std::make_unique<host::App>(config::AppContext{}, false);
    app->add_plugin(std::make_unique<host::SettingsStorePlugin>());
    // If opening fails, the variant holds another type and std::get throws, ending the test here.
    db = std::get<std::shared_ptr<host::AppDb>>(shell::persist::open_app_database(dir.path()));
    app->manage(db);
  }

  fs::path visuals() const { return dir.path() / "visuals"; }
  // Gives an empty list while the folder does not exist; directory order is unspecified, so sort
  // before comparing several files.
  std::vector<fs::path> saved() const {
    std::vector<fs::path> files;
    if (fs::exists(visuals()))
      for (const auto& e : fs::directory_iterator(visuals())) files.push_back(e.path());
    return files;
  }
  std::string rows() const {
    // The last column is 1 for a row without a course and 0 otherwise.
    return test_support::sqlite3_cli(dir.path() / "tessellon.db", "SELECT id, path, kind, course_id IS NULL FROM visuals;").output;
  }
};

// Awaits one asynchronous outcome.
template <class T>
struct Awaited {
  std::promise<T> promise;
  // Initialised from promise, so it must stay declared after it.
  std::future<T> future = promise.get_future();
  auto callback() {
    // Captures this, so the Awaited must outlive the call and stay where it is; a second outcome
    // would make set_value throw.
    return [this](T value) { promise.set_value(std::move(value)); };
  }
  // Usable once, since std::future::get gives up the stored value.
  T get() {
    EXPECT_EQ(future.wait_for(kPatience), std::future_status::ready);
    return future.get();
  }
};

using ImageOutcome = std::variant<images::ComfyImage, std::string>;

inline std::string error_of(const ImageOutcome& outcome) {
  if (auto* error = std::get_if<std::string>(&outcome)) return *error;
  return "(a picture)";
}

// A client of the stand-in on the program's engine.
inline images::ComfyClient client_of(const tessellon::fakes::FakeServer& server) {
  return images::comfy_http_client(net::Engine::shared(), server.base_url());
}

// Moves a manual clock forward by every pause the engine asks for until `ready` holds;
// gives the pauses.
template <class Ready>
std::vector<std::chrono::milliseconds> drive(net::ManualClock& clock, Ready ready) {
  // Pauses are kept in the order they were armed, so a test can compare a whole retry or polling
  // schedule without really waiting.
  std::vector<std::chrono::milliseconds> pauses;
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (!ready()) {
    if (auto pause = clock.take_armed()) {
      pauses.push_back(*pause);
      clock.advance(*pause);
    } else {
      // No pause is armed yet, so other threads get a chance to run.
      std::this_thread::yield();
    }
    // Measured on the steady clock because the manual one moves only when a pause is taken, and
    // would never expire during a hang.
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "the run did not end";
      break;
    }
  }
  return pauses;
}

}  // namespace images_test
