/*
 * Reads the process's own arguments from /proc and replaces the process by a new run with them.
 */
#include "platform/process.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace platform {

std::vector<std::string> process_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string cur;
  for (char c : raw) {
    // Each argument ends in a zero byte, so two in a row mean an empty argument, which is kept.
    if (c == '\0') {
      args.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) args.push_back(cur);
  return args;
}

std::string restart_self() {
  std::vector<std::string> args = process_args();
  if (args.empty()) return "the program's arguments could not be read";
  std::vector<char*> argv;
  // The pointers borrow from args, which must stay unchanged until the exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  return std::strerror(errno);
}

}  // namespace platform
