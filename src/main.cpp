#include <cstdio>
#include <cstdlib>

#include "shell/lib/app.hpp"

int main() {
  int status = shell::run();
  std::fflush(nullptr);
  // Threads that may still wait on the ended event loop are never joined.
  std::_Exit(status);
}
