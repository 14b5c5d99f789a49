// tessellon-fake <script.json>: serves the script on 127.0.0.1 at a free port, prints
// "PORT <n>" as its first line, and serves until SIGTERM or SIGINT.
#include "fake_server.hpp"

#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tessellon-fake <script.json>\n");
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
