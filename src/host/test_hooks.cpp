/*
 * Gives end-to-end tests their way into the program: extra commands, generated pages, scripts for
 * the pages, and an opener and dialogs that write to logs. TestCommands answers the "__test_"
 * commands, some before handle() returns and some from the task pool, with one lock and one
 * counter shared among them. The free functions mostly turn environment variables and the command
 * line into settings. Apart from automation_requested() itself, only fetch_allowance() checks for
 * --automation; the rest leave that to their callers.
 */
#include "host/test_hooks.hpp"

#include <algorithm>
#include <charconv>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

#include "host/app.hpp"
#include "host/call_bodies.hpp"
#include "host/drops.hpp"
#include "host/test_dialogs.hpp"
#include "platform/dialogs.hpp"
#include "host/guarded.hpp"
#include "host/task_pool.hpp"
#include "host/ui.hpp"
#include "platform/open.hpp"
#include "platform/process.hpp"

// Declared at global scope, so its definition must be there too and not inside host.
const host::EmbeddedAssets& tessellon_test_assets();

namespace host::test_hooks {

namespace {

// The byte pattern of the channel's byte tests: byte i is i * 31 modulo 256.
std::vector<std::uint8_t> test_bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // Byte 8 is 248 and byte 9 is 279 - 256 = 23. As 31 is odd, any 256 bytes in a row all differ,
  // so data shifted by fewer than 256 places does not compare equal.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
  return bytes;
}

// Records what the program would have opened, one line per target, in the data folder,
// where an end-to-end test reads it back.
class RecordingOpener : public platform::Opener {
 public:
  explicit RecordingOpener(std::filesystem::path log) : log_(std::move(log)) {}
  std::string open_url(const std::string& url) override { return record("url " + url); }
  std::string open_path(const std::filesystem::path& path) override { return record("path " + path.string()); }
  std::string reveal(const std::filesystem::path& path) override { return record("reveal " + path.string()); }

 private:
  // An empty string means success, as the opener's callers get it from all three methods; a log
  // that cannot be opened gives the sentence instead. The lock keeps lines from different threads
  // whole.
  std::string record(const std::string& line) {
    std::lock_guard lock(mu_);
    std::ofstream out(log_, std::ios::app);
    out << line << "\n";
    return out ? std::string() : "Could not record the opened item.";
  }
  std::filesystem::path log_;
  std::mutex mu_;
};

class TestCommands : public CommandHandler {
 public:
  // These names must agree with the branches of handle() that reply from spawn_task().
  bool runs_as_task(const std::string& name) const override {
    return name == "__test_echo_async" || name == "__test_emit_from_pool";
  }

  // A slow body in a lane of its own, as the program's long commands have.
  const char* lane(const std::string& name) const override {
    return name == "__test_sleep_lane" ? "test lane" : nullptr;
  }

  // Returns false only for a command it does not know, and then reply has not been called. True
  // means the reply was made or, for the pool commands, will be made later from a worker thread.
  bool handle(App& app, const Call& call, Reply reply) override {
    const auto& a = call.args;
    // A missing or non-numeric argument counts as 0, so a sleep without "ms" does not wait and a
    // size that is left out gives an empty result.
    auto number = [&](const char* key) { return a.contains(key) && a[key].is_number() ? a[key].get<long long>() : 0LL; };
    if (call.cmd == "__test_sleep_sync") {
      std::this_thread::sleep_for(std::chrono::milliseconds(number("ms")));
      reply(CommandResult::success(number("ms")));
    } else if (call.cmd == "__test_sleep_lane") {
      // Answers how many marks it saw when it began.
      const int seen = marks_.load();
      // The count was taken before this sleep, so a mark made during it does not show: with two
      // marks at the start the answer is 2, even if a third arrives meanwhile. That tells a test
      // in which order the bodies began.
      std::this_thread::sleep_for(std::chrono::milliseconds(number("ms")));
      reply(CommandResult::success(seen));
    } else if (call.cmd == "__test_echo_async") {
      nlohmann::json value = a.contains("value") ? a["value"] : nlohmann::json(nullptr);
      long long delay = number("delayMs");
      // The task runs after handle() may have returned, so it holds its own copies of the value,
      // the delay and the reply, and does not refer to call.
      spawn_task([value, delay, reply] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        reply(CommandResult::success(value));
      });
    } else if (call.cmd == "__test_emit_from_pool") {
      std::string event = a.contains("event") && a["event"].is_string() ? a["event"].get<std::string>() : "test-event";
      nlohmann::json payload = a.contains("payload") ? a["payload"] : nlohmann::json(nullptr);
      // The App is captured by reference and must outlive the task. The reply comes after emit(),
      // so a test that has its answer knows that emit() has returned.
      spawn_task([&app, event, payload, reply] {
        app.emit(event, payload);
        reply(CommandResult::success());
      });
    } else if (call.cmd == "__test_poison") {
      auto held = lock_.lock();
      // Once the lock is poisoned, further calls get this error as a plain reply and do not throw
      // again.
      if (!held) {
        reply(CommandResult::failure(kPoisonedLock));
        return true;
      }
      // The exception leaves while "held" is still in scope and before any reply is made.
      // __test_fail_with_lock is the counterpart: it also fails with the lock held, but returns
      // normally.
      throw std::runtime_error("a test body failed while holding its lock");
    } else if (call.cmd == "__test_fail_with_lock") {
      auto held = lock_.lock();
      reply(held ? CommandResult::failure("An ordinary failure.") : CommandResult::failure(kPoisonedLock));
    } else if (call.cmd == "__test_lock_probe") {
      auto held = lock_.lock();
      reply(held ? CommandResult::success("free") : CommandResult::failure(kPoisonedLock));
    } else if (call.cmd == "__test_restore_window_state") {
      // The window-state plugin is out of the pages' reach; tests call it through here.
      Plugin* plugin = app.plugin("window-state");
      // The plugin gets the original call, so it reads its arguments from what the page sent. A
      // plugin that gives no result ends in the same failure as a missing one.
      auto result = plugin != nullptr ? plugin->call(app, call, "restore_state") : std::nullopt;
      reply(result ? *result : CommandResult::failure("The window-state plugin is not registered."));
    } else if (call.cmd == "__test_bytes") {
      // Bytes as a command reply carries them; the page sees a list of byte values.
      reply(CommandResult::success(nlohmann::json::binary(test_bytes(static_cast<std::size_t>(number("size"))))));
    } else if (call.cmd == "__test_text") {
      reply(CommandResult::success(std::string(static_cast<std::size_t>(number("size")), 'x')));
    } else if (call.cmd == "__test_inject_drop") {
      // As if files had been dropped on the calling window.
      std::vector<std::string> paths;
      // Entries that are not strings are left out; with no usable list the drop is still reported,
      // with no paths.
      if (a.contains("paths") && a["paths"].is_array())
        for (const auto& p : a["paths"])
          if (p.is_string()) paths.push_back(p.get<std::string>());
      report_drop(app, call.window, paths, 10, 10);
      reply(CommandResult::success());
    } else if (call.cmd == "__test_print") {
      // The web view ignores window.print() while automation controls it; this asks for the
      // print as the page's request would.
      const std::string label = call.window;
      // Capturing label by reference works because run_on_ui() waits for the function; with post()
      // the label could be gone before the print starts.
      ui::run_on_ui([&] { ui::print_page(label); });
      reply(CommandResult::success());
    } else if (call.cmd == "__test_hold_call_bodies") {
      // Long call texts that arrive meanwhile are kept back until released.
      call_bodies::hold(a.contains("on") && a["on"].is_boolean() && a["on"].get<bool>());
      reply(CommandResult::success());
    } else if (call.cmd == "__test_keep_reply_part") {
      // A reply part kept for the calling page, its ticket handed to the test as it is, so that
      // the test can try to fetch it as others would.
      std::string text = a.contains("text") && a["text"].is_string() ? a["text"].get<std::string>() : "";
      // The part is kept under the window and the page it shows at this moment; no ticket comes
      // back when that page has gone.
      auto ticket = call_bodies::keep_reply_part(call.window, call_bodies::page_of(call.window), {std::move(text), false});
      reply(ticket ? CommandResult::success(*ticket) : CommandResult::failure("The page has gone."));
    } else if (call.cmd == "__test_mark") {
      // The atomic increment gives each call its own number, starting at 1, even when calls run on
      // several threads.
      reply(CommandResult::success(++marks_));
    } else if (call.cmd == "__test_marks") {
      reply(CommandResult::success(marks_.load()));
    } else {
      return false;
    }
    return true;
  }

 private:
  // The commands use only the lock's state, free or poisoned; the number inside plays no part.
  Guarded<int> lock_{0};
  std::atomic<int> marks_{0};
};

}  // namespace

// Every call makes a new handler, with its own unpoisoned lock and its marks at 0.
std::shared_ptr<CommandHandler> test_commands() { return std::make_shared<TestCommands>(); }

// Only the exact value "config" asks for the failure.
bool config_should_fail() {
  const char* fail = std::getenv("TESSELLON_TEST_FAIL");
  return fail != nullptr && std::string(fail) == "config";
}

const EmbeddedAssets& test_assets() { return tessellon_test_assets(); }

// "/__test__/bytes/300" gives 300 bytes. A path with another prefix, no digits, anything after the
// digits or a size above the limit gives nullopt.
std::optional<ServedAsset> generated_asset(std::string_view path) {
  constexpr std::string_view kBytes = "/__test__/bytes/";
  // 64 shifted left by 20 is 67,108,864 bytes; that size itself is still served.
  constexpr std::size_t kLargest = 64u << 20;
  if (path.rfind(kBytes, 0) != 0) return std::nullopt;
  std::size_t size = 0;
  const std::string_view digits = path.substr(kBytes.size());
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  // from_chars reports empty and overflowing input through ec, but stops quietly at the first
  // non-digit, so "300x" is caught only by comparing end.
  if (ec != std::errc() || end != digits.data() + digits.size() || size > kLargest) return std::nullopt;
  auto bytes = test_bytes(size);
  // Built from iterators because the pattern holds zero bytes, the very first among them, and a C
  // string would end there.
  return ServedAsset{std::string(path), "application/octet-stream", std::string(bytes.begin(), bytes.end()), std::nullopt};
}

bool automation_requested() {
  auto args = platform::process_args();
  // Starts at 1 because the first argument is by convention the program's own name.
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--automation") return true;
  return false;
}

std::vector<std::uint16_t> parse_fetch_allowance(std::string_view value) {
  constexpr std::string_view kLoopback = "127.0.0.1:";
  std::vector<std::uint16_t> ports;
  std::size_t at = 0;
  while (at < value.size()) {
    const std::size_t end = std::min(value.find_first_of(", \t\n", at), value.size());
    std::string_view entry = value.substr(at, end - at);
    // Moved on before the checks, so that each "continue" below goes to the next entry. The empty
    // entry between a comma and a space fails the prefix test.
    at = end + 1;
    if (!entry.starts_with(kLoopback)) continue;
    entry.remove_prefix(kLoopback.size());
    // At most five digits keeps stoul() from throwing; 99999 passes here and is dropped by the
    // range check below.
    if (entry.empty() || entry.size() > 5 || entry.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const unsigned long port = std::stoul(std::string(entry));
    if (port >= 1 && port <= 65535) ports.push_back(static_cast<std::uint16_t>(port));
  }
  return ports;
}

std::vector<std::uint16_t> fetch_allowance() {
  // Worked out at the first call and kept, so later changes to the environment have no effect.
  static const std::vector<std::uint16_t> ports = [] {
    const char* value = std::getenv("TESSELLON_TEST_FETCH_ALLOW");
    if (value == nullptr || !automation_requested()) return std::vector<std::uint16_t>{};
    return parse_fetch_allowance(value);
  }();
  return ports;
}

void delay_setup() {
  const char* ms = std::getenv("TESSELLON_TEST_SETUP_DELAY_MS");
  // atoll() gives 0 for text that is not a number, which means no delay. The calling thread is
  // blocked for the whole time.
  if (ms != nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(ms)));
}

const char* early_calls_script() {
  // It is enough that the variable is set, whatever its value. The script stores the times object
  // before either call is answered, so a test can see "sent" while "task" and "sync" are still
  // absent.
  if (std::getenv("TESSELLON_TEST_SETUP_DELAY_MS") == nullptr) return nullptr;
  return R"JS((() => {
  const api = window.__TESSELLON__;
  const times = { sent: performance.now() };
  window.__earlyCalls = times;
  api.invoke("__test_echo_async", { value: 1 }).then(() => { times.task = performance.now(); });
  api.invoke("__test_marks", {}).then(() => { times.sync = performance.now(); });
})();)JS";
}

const char* automation_flag_script() {
  // Static, because the returned pointer refers to this string's own buffer and must stay valid
  // after the function returns.
  static const std::string script = [] {
    // The outside services the page calls itself, pointed at stand-ins the way the native
    // side's own TESSELLON_ENDPOINT_* variables point its services.
    nlohmann::json endpoints = nlohmann::json::object();
    // The page's copies of the outside services' addresses, the cloud's, the updater's and the
    // transcription services' values too.
    const std::pair<const char*, const char*> page_values[] = {
        {"wikipedia", "TESSELLON_ENDPOINT_WIKIPEDIA"},   {"tessellon", "TESSELLON_ENDPOINT_TESSELLON"},
        {"openai", "TESSELLON_ENDPOINT_OPENAI"},         {"cloudClientKey", "TESSELLON_TEST_CLOUD_KEY"},
        {"updater", "TESSELLON_TEST_UPDATER_ENDPOINT"}, {"updaterPubkey", "TESSELLON_TEST_UPDATER_PUBKEY"},
        {"commons", "TESSELLON_ENDPOINT_COMMONS"},       {"nasa", "TESSELLON_ENDPOINT_NASA"},
        {"met", "TESSELLON_ENDPOINT_MET"},               {"gemini", "TESSELLON_ENDPOINT_GEMINI"},
        {"speech", "TESSELLON_ENDPOINT_SPEECH"},
    };
    for (const auto& [name, variable] : page_values)
      if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') endpoints[name] = value;
    // Tests of other features start on a fresh data folder without meeting the first-run set-up.
    const char* skip = std::getenv("TESSELLON_TEST_SKIP_FIRST_RUN");
    const bool skip_first_run = skip != nullptr && std::string_view(skip) == "1";
    // The properties can be neither reassigned nor redefined, and freeze() does the same for the
    // fields inside the endpoints object. The dump escapes everything outside ASCII and replaces
    // invalid UTF-8, where the default handler would throw.
    return std::string(R"JS(Object.defineProperty(window, "__TESSELLON_AUTOMATION__", { value: true, writable: false, configurable: false });)JS") +
           (skip_first_run ? R"JS(Object.defineProperty(window, "__TESSELLON_SKIP_FIRST_RUN__", { value: true, writable: false, configurable: false });)JS"
                           : "") +
           R"JS(Object.defineProperty(window, "__TESSELLON_ENDPOINTS__", { value: Object.freeze()JS" +
           endpoints.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "), writable: false, configurable: false });";
  }();
  return script.c_str();
}

std::string automation_policy(std::string_view policy) {
  std::string out(policy);
  const std::string directive = "img-src ";
  if (auto at = out.find(directive); at != std::string::npos) out.insert(at + directive.size(), "http://127.0.0.1:* ");
  return out;
}

// Both log paths are fixed here from data_dir(), so the data folder must be settled before this
// call.
void install(App& app) {
  platform::set_opener(std::make_unique<RecordingOpener>(app.data_dir() / "automation-opened.log"));
  platform::set_dialogs(test_dialogs::scripted_from_environment(app.data_dir() / "automation-dialogs.log"));
}

}  // namespace host::test_hooks
