// Relay benchmark: from a piece's bytes leaving a loopback provider to its text being handed
// to the UI thread as an llm-token event (the step before the page gets it), over a long
// OpenAI-compatible stream at a high token rate; and from cancel to the provider seeing its
// connection closed. The UI thread is a GLib main loop, as in the program.

#include <glib.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/http.hpp"
#include "net/streams.hpp"

namespace {

using Clock = std::chrono::steady_clock;
long long now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

std::string piece(long long sent_ns) {
  return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + std::to_string(sent_ns) + " \"}}]}\n\n";
}

struct Quantiles {
  double median, p95;
};

Quantiles quantiles(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return {xs[xs.size() / 2], xs[xs.size() * 95 / 100]};
}

}  // namespace

int main(int argc, char** argv) {
  const int tokens = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int rate = argc > 2 ? std::atoi(argv[2]) : 2000;  // pieces per second

  std::atomic<long long> closed_at{0};
  httplib::Server server;
  server.Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    bool endless = req.body.find("cancel") != std::string::npos;
    res.set_chunked_content_provider("text/event-stream", [&, endless](size_t, httplib::DataSink& sink) {
      const auto gap = std::chrono::nanoseconds(1'000'000'000LL / rate);
      auto next = Clock::now();
      for (int i = 0; endless || i < tokens; ++i) {
        std::this_thread::sleep_until(next);
        next += endless ? std::chrono::nanoseconds(200'000) : gap;
        std::string p = piece(now_ns());
        if (!sink.write(p.data(), p.size())) {
          closed_at = now_ns();
          return false;
        }
      }
      std::string done = "data: [DONE]\n\n";
      sink.write(done.data(), done.size());
      sink.done();
      return true;
    });
  });
  server.set_tcp_nodelay(true);  // the stand-in must not hold pieces back itself
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::mutex mu;
  std::vector<double> relay_ms;
  std::vector<double> engine_ms;  // the same, up to the engine thread's parse
  auto* reader = new net::ProviderStreamReader(net::StreamFormat::openai_compatible);

  net::Request request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = "{}";
  net::Handlers handlers;
  // Each text is timed when the UI thread takes it, as the program's event delivery does.
  struct Ctx {
    std::vector<double>* out;
    std::mutex* mu;
  } ctx{&relay_ms, &mu};
  handlers.on_data = [&](std::string_view bytes) {
    std::vector<net::StreamOutcome> out;
    reader->feed(bytes, out);
    for (auto& o : out) {
      if (o.kind != net::StreamOutcome::Kind::text) continue;
      {
        std::lock_guard lock(mu);
        engine_ms.push_back((now_ns() - std::stoll(o.text)) / 1e6);
      }
      struct Hop {
        std::string text;
        Ctx* ctx;
      };
      g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
        auto* hop = static_cast<Hop*>(data);
        double ms = (now_ns() - std::stoll(hop->text)) / 1e6;
        std::lock_guard lock(*hop->ctx->mu);
        hop->ctx->out->push_back(ms);
        delete hop;
        return G_SOURCE_REMOVE;
      }, new Hop{std::move(o.text), &ctx}, nullptr);
    }
  };
  handlers.on_done = [&](const net::Result&) { g_idle_add([](gpointer l) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, loop); };
  net::Engine::shared().start(request, handlers);
  g_main_loop_run(loop);

  auto relay = quantiles(relay_ms);
  std::printf("native relay, %zu pieces at %d pieces/s\n", relay_ms.size(), rate);
  auto engine = quantiles(engine_ms);
  std::printf("  socket to engine thread: median %.3f ms, p95 %.3f ms\n", engine.median, engine.p95);
  std::printf("  socket to UI thread: median %.3f ms, p95 %.3f ms (target: p95 under 2 ms)\n", relay.median, relay.p95);

  // Cancel to close: a stream that never ends, cancelled after its first pieces.
  std::vector<double> cancel_ms;
  for (int run = 0; run < 20; ++run) {
    closed_at = 0;
    net::Request endless = request;
    endless.body = "{\"cancel\":true}";
    std::atomic<int> pieces{0};
    std::atomic<bool> done{false};
    net::Handlers h;
    h.on_data = [&](std::string_view) { ++pieces; };
    h.on_done = [&](const net::Result&) { done = true; };
    auto id = net::Engine::shared().start(endless, h);
    while (pieces < 5) std::this_thread::sleep_for(std::chrono::microseconds(200));
    long long cancelled = now_ns();
    net::Engine::shared().cancel(id);
    while (closed_at == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    cancel_ms.push_back((closed_at - cancelled) / 1e6);
    while (!done) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  auto cancel = quantiles(cancel_ms);
  std::printf("  cancel to connection closed (%zu runs): median %.3f ms, p95 %.3f ms (target: under 50 ms)\n",
              cancel_ms.size(), cancel.median, cancel.p95);
  server.stop();
  serving.join();
  return 0;
}
