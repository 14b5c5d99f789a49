#pragma once
// Files dropped on the program's windows during this run. Only these may be read back
// through read_dropped_file: the page cannot name an arbitrary path.

#include <string>
#include <vector>

#include "host/app.hpp"

namespace host {

void remember_dropped_paths(const std::vector<std::string>& paths);
bool was_dropped(const std::string& path);

// Reports a drop to the window's page (event "webview:drag-drop" with the paths and the
// position) after remembering the paths.
void report_drop(App& app, const std::string& window, const std::vector<std::string>& paths, int x, int y);

}  // namespace host
