#pragma once
// Counting what is left of a process group, read from /proc.

#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace test_support {

// Processes of a group that are still alive (zombies left to PID 1 do not count).
inline int live_members(pid_t group) {
  int live = 0;
  DIR* proc = ::opendir("/proc");
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + entry->d_name + "/stat", std::ios::binary);
    const std::string stat{std::istreambuf_iterator<char>(in), {}};
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == group && state != 'Z')
      ++live;
  }
  ::closedir(proc);
  return live;
}

// Whether the group is empty within `within`. A group sent SIGKILL has its leader reaped first;
// the other members may still be dying for a moment after, longer on a busy machine, so
// the check looks again until they are gone or the time is up.
inline bool group_ends(pid_t group, std::chrono::milliseconds within = std::chrono::seconds(15)) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (live_members(group) != 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace test_support
