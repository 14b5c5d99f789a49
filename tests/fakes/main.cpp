// tessellon-fake <script.json> [--tls <cert.pem> <key.pem>]: serves the script on 127.0.0.1
// at a free port (over https with --tls), prints "PORT <n>" as its first line, and serves
// until SIGTERM or SIGINT.
#include "fake_server.hpp"

#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string_view>

int main(int argc, char** argv) {
  const bool tls = argc == 5 && std::string_view(argv[2]) == "--tls";
  if (argc != 2 && !tls) {
    std::fprintf(stderr, "usage: tessellon-fake <script.json> [--tls <cert.pem> <key.pem>]\n");
    return 2;
  }
  // Block the ending signals in every thread so the main thread can wait for them.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  // Do not outlive the test harness that started us.
  prctl(PR_SET_PDEATHSIG, SIGTERM);

  tessellon::fakes::FakeServer server;
  try {
    server.load_script_file(argv[1]);
    if (tls) server.use_tls(argv[3], argv[4]);
    server.start("127.0.0.1");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessellon-fake: %s\n", e.what());
    return 1;
  }
  std::printf("PORT %d\n", server.port());
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&ending, &signal_number);
  server.stop();
  return 0;
}
