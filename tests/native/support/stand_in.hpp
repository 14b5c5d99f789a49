#pragma once
// The loopback stand-in for provider requests in native tests.

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fake_server.hpp"

namespace test_support {

// A made-up base address per provider, for tests that only build requests.
inline std::string named_base(std::string_view provider) { return "http://" + std::string(provider) + ".test"; }

// A script with one POST route and its queue of responses.
inline std::string script(const std::string& path, const nlohmann::json& responses) {
  return nlohmann::json{{"routes", nlohmann::json::array({{{"method", "POST"}, {"path", path}, {"responses", responses}}})}}
      .dump();
}

// One stand-in for the whole test program, never stopped: stopping waits out the idle
// connection the engine keeps open, which would cost seconds per case.
inline tessellon::fakes::FakeServer& stand_in(const std::string& script_text) {
  static tessellon::fakes::FakeServer* server = [] {
    auto* s = new tessellon::fakes::FakeServer;
    s->load_script_text(R"({"routes":[]})");
    s->start();
    return s;
  }();
  server->load_script_text(script_text);
  server->reset();
  return *server;
}

// Further stand-ins for tests that need several services at once (index 0 and up, none shared
// with stand_in), each started at first use and never stopped, like stand_in. The list is
// never destroyed either, so the running stand-ins stay reachable until the process ends.
inline tessellon::fakes::FakeServer& extra_stand_in(std::size_t index, const std::string& script_text) {
  static auto* servers = new std::vector<tessellon::fakes::FakeServer*>();
  static std::mutex mu;
  tessellon::fakes::FakeServer* server;
  {
    std::lock_guard lock(mu);
    while (servers->size() <= index) {
      auto* s = new tessellon::fakes::FakeServer;
      s->load_script_text(R"({"routes":[]})");
      s->start();
      servers->push_back(s);
    }
    server = (*servers)[index];
  }
  server->load_script_text(script_text);
  server->reset();
  return *server;
}

// A loopback address where nothing listens: the port was free a moment ago.
inline std::string refused_address() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

#ifdef TESSELLON_FAKE_SCRIPTS
// The text of one of the stand-in's example scripts (tests/fakes/scripts).
inline std::string script_file(const std::string& name) {
  std::ifstream in(std::string(TESSELLON_FAKE_SCRIPTS) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
#endif

}  // namespace test_support
