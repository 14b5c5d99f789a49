/*
 * Keeps a mutex-guarded set of dropped paths that only grows, matched later by exact string.
 */
#include "host/drops.hpp"

#include <mutex>
#include <set>

namespace host {

namespace {
std::mutex g_mu;
std::set<std::string> g_dropped;
}  // namespace

void remember_dropped_paths(const std::vector<std::string>& paths) {
  std::lock_guard lock(g_mu);
  g_dropped.insert(paths.begin(), paths.end());
}

bool was_dropped(const std::string& path) {
  std::lock_guard lock(g_mu);
  return g_dropped.count(path) != 0;
}

void report_drop(App& app, const std::string& window, const std::vector<std::string>& paths, int x, int y) {
  // Stored before the event goes out, so a page that reacts at once already finds its paths known.
  remember_dropped_paths(paths);
  app.emit("webview:drag-drop", {{"paths", paths}, {"position", {{"x", x}, {"y", y}}}}, window);
}

}  // namespace host
