#include "host/test_hooks.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "host/app.hpp"
#include "platform/open.hpp"
#include "platform/process.hpp"

const host::EmbeddedAssets& tessellon_test_assets();

namespace host::test_hooks {

namespace {

// Records what the program would have opened, one line per target, in the data folder,
// where an end-to-end test reads it back.
class RecordingOpener : public platform::Opener {
 public:
  explicit RecordingOpener(std::filesystem::path log) : log_(std::move(log)) {}
  std::string open_url(const std::string& url) override { return record("url " + url); }
  std::string open_path(const std::filesystem::path& path) override { return record("path " + path.string()); }
  std::string reveal(const std::filesystem::path& path) override { return record("reveal " + path.string()); }

 private:
  std::string record(const std::string& line) {
    std::lock_guard lock(mu_);
    std::ofstream out(log_, std::ios::app);
    out << line << "\n";
    return out ? std::string() : "Could not record the opened item.";
  }
  std::filesystem::path log_;
  std::mutex mu_;
};

}  // namespace

bool config_should_fail() {
  const char* fail = std::getenv("TESSELLON_TEST_FAIL");
  return fail != nullptr && std::string(fail) == "config";
}

const EmbeddedAssets& test_assets() { return tessellon_test_assets(); }

bool automation_requested() {
  auto args = platform::process_args();
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--automation") return true;
  return false;
}

const char* first_paint_file() {
  const char* file = std::getenv("TESSELLON_TEST_FIRST_PAINT");
  return file != nullptr && *file != '\0' ? file : nullptr;
}

const char* first_paint_script() {
  return R"JS(new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) {
    if (entry.name === "first-contentful-paint") {
      window.webkit.messageHandlers.tessellonTestPaint.postMessage(String(performance.timeOrigin + entry.startTime));
    }
  }
}).observe({ type: "paint", buffered: true });)JS";
}

void record_first_paint(const std::string& epoch_ms) {
  if (const char* file = first_paint_file()) std::ofstream(file, std::ios::app) << epoch_ms << "\n";
}

void install(App& app) {
  platform::set_opener(std::make_unique<RecordingOpener>(app.data_dir() / "automation-opened.log"));
}

}  // namespace host::test_hooks
