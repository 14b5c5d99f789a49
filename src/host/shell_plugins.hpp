#pragma once
// The shell's own plugins: opener, process, window, webview, event and app (the updater
// has its own file).

#include <atomic>

#include "host/app.hpp"

namespace host {

class OpenerPlugin : public Plugin {
 public:
  std::string name() const override { return "opener"; }
  std::optional<CommandResult> call(App& app, const Call& call, const std::string& command) override;
};

class ProcessPlugin : public Plugin {
 public:
  std::string name() const override { return "process"; }
  std::optional<CommandResult> call(App& app, const Call& call, const std::string& command) override;
};

// Window operations by label; "label" defaults to the calling window.
class WindowPlugin : public Plugin {
 public:
  std::string name() const override { return "window"; }
  std::optional<CommandResult> call(App& app, const Call& call, const std::string& command) override;
};

// Web views: one per window here, so a web view's label is its window's.
class WebviewPlugin : public Plugin {
 public:
  std::string name() const override { return "webview"; }
  std::optional<CommandResult> call(App& app, const Call& call, const std::string& command) override;
};

// Events between windows; delivery goes to every page's own listeners.
class EventPlugin : public Plugin {
 public:
  std::string name() const override { return "event"; }
  std::optional<CommandResult> call(App& app, const Call& call, const std::string& command) override;

 private:
  std::atomic<long long> next_id_{1};
};

class AppInfoPlugin : public Plugin {
 public:
  std::string name() const override { return "app"; }
  std::optional<CommandResult> call(App& app, const Call& call, const std::string& command) override;
};

}  // namespace host
