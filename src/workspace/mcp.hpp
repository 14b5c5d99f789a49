#pragma once
// The running tool-server connections and their last start-up errors. Where both are
// needed, the running-server lock is taken first.

#include <map>
#include <string>
#include <vector>

#include "host/guarded.hpp"

namespace workspace {

struct RunningServer {
  std::string reported_name;
  std::string reported_version;
  std::vector<std::string> tools;
};

struct McpState {
  host::Guarded<std::map<std::string, RunningServer>> servers;
  host::Guarded<std::map<std::string, std::string>> errors;
};

}  // namespace workspace
