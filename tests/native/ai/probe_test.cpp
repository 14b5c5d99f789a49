#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ai/inference/probe.hpp"
#include "fake_server.hpp"
#include "support/stand_in.hpp"

using namespace ai::inference;
using namespace std::chrono_literals;
using tessellon::fakes::FakeServer;
using test_support::extra_stand_in;
using test_support::refused_address;
using test_support::script_file;

namespace {



// Accepts every request and holds back the status line far beyond the probe's limit.
std::string silent_script() {
  std::string routes;
  for (const char* path : {"/", "/api/tags", "/v1/models", "/health"}) {
    if (!routes.empty()) routes += ",";
    routes += std::string(R"({"method":"GET","path":")") + path + R"(","responses":[{"status":200,"delay_ms":30000}]})";
  }
  return R"({"routes":[)" + routes + "]}";
}

std::string root_status(int status) {
  return R"({"routes":[{"method":"GET","path":"/","responses":[{"status":)" + std::to_string(status) +
         R"(,"body":"<!doctype html><title>x</title>"}]}]})";
}

struct Probed {
  AiServiceStatus status;
  std::chrono::steady_clock::duration took;
};

Probed probe(const ServiceAddresses& to) {
  auto promise = std::make_shared<std::promise<AiServiceStatus>>();
  auto answer = promise->get_future();
  const auto start = std::chrono::steady_clock::now();
  probe_ai_services([promise](AiServiceStatus s) { promise->set_value(s); }, to);
  EXPECT_EQ(answer.wait_for(30s), std::future_status::ready);
  return {answer.get(), std::chrono::steady_clock::now() - start};
}

std::vector<std::string> paths(const FakeServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) out.push_back(r.method + " " + r.path);
  return out;
}

}  // namespace

TEST(ServiceProbe, RefusedPortLiteLlmHealthFallbackAndSilentServer) {
  FakeServer& ollama = extra_stand_in(0, script_file("ollama_tags.json"));
  FakeServer& litellm = extra_stand_in(1, script_file("litellm_key_required.json"));
  FakeServer& silent = extra_stand_in(2, silent_script());
  const Probed p = probe({ollama.base_url(), litellm.base_url(), refused_address(), silent.base_url()});

  EXPECT_EQ(p.status, (AiServiceStatus{true, true, false, false}));
  EXPECT_EQ(paths(ollama), std::vector<std::string>{"GET /api/tags"});
  EXPECT_EQ(paths(litellm), (std::vector<std::string>{"GET /v1/models", "GET /health"}));
  ASSERT_EQ(paths(silent), std::vector<std::string>{"GET /"});
  ASSERT_TRUE(silent.wait_finished(0, 5s));
  EXPECT_TRUE(silent.connection_closed_early(0)) << "the probe gave up on the silent server";
  // No headers or body go out with a probe.
  EXPECT_EQ(ollama.requests()[0].body, "");
  EXPECT_EQ(ollama.requests()[0].header("Authorization"), "");

  EXPECT_EQ(to_json(p.status).dump(), R"({"ollama":true,"litellm":true,"searxng":false,"comfyui":false})");
}

TEST(ServiceProbe, OnlyA2xxStatusCounts) {
  FakeServer& ollama = extra_stand_in(0, root_status(200));  // no /api/tags route: 404
  FakeServer& litellm = extra_stand_in(1, R"({"routes":[
      {"method":"GET","path":"/v1/models","responses":[{"status":401}]},
      {"method":"GET","path":"/health","responses":[{"status":401}]}]})");
  FakeServer& searxng = extra_stand_in(2, root_status(200));  // any server answering 200 at its root
  FakeServer& comfyui = extra_stand_in(3, root_status(500));
  const Probed p = probe({ollama.base_url(), litellm.base_url(), searxng.base_url(), comfyui.base_url()});
  EXPECT_EQ(p.status, (AiServiceStatus{false, false, true, false}));
  EXPECT_EQ(paths(litellm), (std::vector<std::string>{"GET /v1/models", "GET /health"}));

  // LiteLLM answering its model list is not asked for its health.
  FakeServer& listing = extra_stand_in(1, script_file("litellm_models.json"));
  const Probed q = probe({ollama.base_url(), listing.base_url(), searxng.base_url(), comfyui.base_url()});
  EXPECT_TRUE(q.status.litellm);
  EXPECT_EQ(paths(listing), std::vector<std::string>{"GET /v1/models"});
}

TEST(ServiceProbe, EveryServiceSilentEndsWithinFiveLimits) {
  FakeServer& silent = extra_stand_in(2, silent_script());
  const Probed p = probe({silent.base_url(), silent.base_url(), silent.base_url(), silent.base_url()});
  EXPECT_EQ(p.status, AiServiceStatus{});
  EXPECT_EQ(paths(silent),
            (std::vector<std::string>{"GET /api/tags", "GET /v1/models", "GET /health", "GET /", "GET /"}));
  for (std::size_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(silent.wait_finished(i, 5s));
    EXPECT_TRUE(silent.connection_closed_early(i)) << i;
  }
  // Strictly one after another: a request goes out only once the one before it has run out
  // of time. The stamps are taken on the server's side of the socket, where a busy machine can
  // stamp one request late and shorten the gap to the next, so half a limit is asked: requests
  // sent together would arrive within milliseconds of each other.
  const auto requests = silent.requests();
  for (std::size_t i = 1; i < requests.size(); ++i)
    EXPECT_GE(requests[i].received_at - requests[i - 1].received_at, kProbeTimeout / 2) << i;
  // Five limits of 1.2 s plus room for a loaded machine; the silent server would hold each
  // request for 30 s.
  EXPECT_LT(p.took, 5 * kProbeTimeout + 3s);
}
