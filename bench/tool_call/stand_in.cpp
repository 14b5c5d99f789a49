// A compiled tool server for the tool-call benchmark. "answer": each request line gets its
// result at once, with the request's id; "echo": each line is written back as it came (the
// floor: the same pipes with no protocol work).

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const bool echo = argc > 1 && std::strcmp(argv[1], "echo") == 0;
  std::string line;
  char buffer[8192];
  while (std::fgets(buffer, sizeof buffer, stdin)) {
    line += buffer;
    if (line.empty() || line.back() != '\n') continue;
    if (echo) {
      std::fputs(line.c_str(), stdout);
    } else if (const char* id = std::strstr(line.c_str(), "\"id\":")) {
      const unsigned long long n = std::strtoull(id + 5, nullptr, 10);
      if (std::strstr(line.c_str(), "\"method\":\"initialize\""))
        std::printf("{\"jsonrpc\":\"2.0\",\"id\":%llu,\"result\":{\"serverInfo\":{\"name\":\"bench\",\"version\":\"1\"}}}\n", n);
      else
        std::printf("{\"jsonrpc\":\"2.0\",\"id\":%llu,\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"ok\"}]}}\n", n);
    }
    std::fflush(stdout);
    line.clear();
  }
  return 0;
}
