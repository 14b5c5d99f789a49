#pragma once
// Every test hook of the program, in one place. They exist only when the program was
// started with --automation (except the configuration failure, which a test asks for
// through TESSELLON_TEST_FAIL=config).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/assets.hpp"

namespace host::test_hooks {

// Whether this start must fail while building the configuration.
bool config_should_fail();

// Test pages served under "/__test__/" in automation mode only.
inline constexpr std::string_view kTestPrefix = "/__test__/";
const EmbeddedAssets& test_assets();
// Pages made on request: /__test__/bytes/<n> is n bytes of the channel's byte pattern (at
// most 64 MiB), the floor the channel benchmark measures a byte payload against.
std::optional<ServedAsset> generated_asset(std::string_view path);

}  // namespace host::test_hooks

namespace host {
class App;
class CommandHandler;
}

namespace host::test_hooks {

// Whether the program was started with --automation.
bool automation_requested();

// With TESSELLON_TEST_SETUP_DELAY_MS in automation mode, set-up takes that much longer,
// and each page makes a task call and a synchronous call as its document starts, keeping
// the times in window.__earlyCalls, so tests can see that nothing is answered before
// set-up returns.
void delay_setup();
const char* early_calls_script();  // null unless the delay was asked for

// Puts the automation-mode stand-ins in place (the opener records instead of launching).
void install(App& app);

// Test-only commands, answered before the program's own in automation mode:
//   __test_sleep_sync {ms}           a synchronous body that takes its time
//   __test_echo_async {value, delayMs}  a task that answers `value` after the delay
//   __test_emit_from_pool {event, payload}  emits an event from a pool thread
//   __test_poison {}                 throws while holding the test lock
//   __test_fail_with_lock {}         an ordinary error reply while holding the test lock
//   __test_lock_probe {}             "free", or the poisoned-lock error
//   __test_restore_window_state {label}  restores a window's remembered state
//   __test_bytes {size}              a byte array of that size
//   __test_inject_drop {paths}       as if the files had been dropped on the calling window
//   __test_print {}                  prints the calling window's page through the print dialog,
//                                    as window.print() does outside automation
//   __test_mark {} / __test_marks {} counts calls that ran

// With TESSELLON_TEST_FETCH_ALLOW in automation mode, the loopback ports that reading a web
// page may reach, so tests can serve pages from stand-ins: the value lists exact
// "127.0.0.1:<port>" entries, separated by commas or white space; other entries are ignored.
// Without --automation the list is always empty.
std::vector<std::uint16_t> fetch_allowance();
std::vector<std::uint16_t> parse_fetch_allowance(std::string_view value);

// In automation mode every view also has a bare script-message echo, the floor the
// channel's round trip is measured against.
inline constexpr const char* kEchoHandler = "tessellonTestEcho";
std::shared_ptr<CommandHandler> test_commands();

// In automation mode every page also finds window.__TESSELLON_AUTOMATION__ set, which makes the
// page put up its own test entry (window.__TESSELLON_TEST__), and window.__TESSELLON_ENDPOINTS__
// with the addresses of the outside services the page calls itself, from
// TESSELLON_ENDPOINT_WIKIPEDIA, _TESSELLON, _OPENAI, _COMMONS, _NASA, _MET, _GEMINI and _SPEECH,
// TESSELLON_TEST_UPDATER_ENDPOINT and _PUBKEY and TESSELLON_TEST_CLOUD_KEY when they are set, and window.__TESSELLON_SKIP_FIRST_RUN__ when
// TESSELLON_TEST_SKIP_FIRST_RUN is "1" (the first-run set-up does not show).
const char* automation_flag_script();

// The page's policy in automation mode: pictures from the loopback stand-ins of the photo
// collections may show ("img-src" gains http://127.0.0.1:*). Called only with --automation.
std::string automation_policy(std::string_view policy);

}  // namespace host::test_hooks
