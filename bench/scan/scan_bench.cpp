// Codebase-scan benchmark: generates a 50,000-file project (sources under the excerpt cap,
// images, lock and minified files, large logs, .env files, node_modules and .git folders),
// warms the cache, then times the scan body with its reply JSON beside two floors measured in
// the same run: `find TREE -type f` listing the tree and `find … -print0 | xargs -0 cat`
// reading every file. Target: the scan within 2x the reading floor.
//
//   scan_bench [files] [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>
#include <string>

#include "workspace/scan.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string source_text(std::mt19937& rng, int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += "  const value" + std::to_string(i) + " = compute(" + std::to_string(rng() % 1000) + ", \"item\");\n";
  }
  return text;
}

// The kinds of file a real project holds. The sources give fewer excerpts than the scan's cap
// (one each), so the whole tree is walked; everything else is a file the scan must pass over.
constexpr int kSources = 3500;

void generate(const fs::path& root, int files) {
  std::mt19937 rng(11);
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(20000, '\x7f');
  const std::string log(600000, 'l');
  for (int i = 0; i < files; ++i) {
    const std::string folder = "src/m" + std::to_string(i % 97) + "/p" + std::to_string(i % 13);
    if (i < kSources) {
      write(root / folder / ("file" + std::to_string(i) + ".ts"), source_text(rng, 5 + static_cast<int>(rng() % 46)));
      continue;
    }
    switch (i % 8) {
      case 0: write(root / "assets" / ("img" + std::to_string(i) + ".png"), png); break;
      case 1: write(root / folder / ("lib" + std::to_string(i) + ".min.js"), std::string(3000, 'm') + "\n"); break;
      case 2: write(root / folder / ("pkg" + std::to_string(i)) / "package-lock.json", "{\"lockfileVersion\": 3}\n"); break;
      case 4: write(root / ".git/objects" / std::to_string(i % 256) / ("o" + std::to_string(i)), std::string(500, 'g')); break;
      case 5: write(root / folder / ("env" + std::to_string(i)) / ".env", "GITHUB_TOKEN=ghp_bench\n"); break;
      case 6:
        if (i % 1000 == 6) {
          write(root / "logs" / ("run" + std::to_string(i) + ".log"), log);
          break;
        }
        [[fallthrough]];
      default: write(root / "node_modules" / ("pkg" + std::to_string(i % 700)) / ("m" + std::to_string(i) + ".js"), source_text(rng, 30));
    }
  }
}

double seconds_of_shell(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 50000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const fs::path root = fs::canonical(fs::temp_directory_path()) / ("tessellon-scan-bench-" + std::to_string(::getpid()));
  generate(root, files);
  const std::string quoted = "'" + root.string() + "'";
  const std::string list = "find " + quoted + " -type f > /dev/null";
  const std::string read = "find " + quoted + " -type f -print0 | xargs -0 cat > /dev/null";
  seconds_of_shell(read);  // warm the cache

  double best_scan = 1e300, best_list = 1e300, best_read = 1e300;
  std::size_t reply_bytes = 0, chunks = 0;
  for (int r = 0; r < runs; ++r) {
    best_list = std::min(best_list, seconds_of_shell(list));
    best_read = std::min(best_read, seconds_of_shell(read));
    const auto start = Clock::now();
    auto scan = workspace::scan_codebase(root);
    const std::string reply = workspace::to_json(std::get<workspace::CodebaseScan>(scan)).dump();
    best_scan = std::min(best_scan, std::chrono::duration<double>(Clock::now() - start).count());
    reply_bytes = reply.size();
    chunks = std::get<workspace::CodebaseScan>(scan).chunks.size();
  }
  fs::remove_all(root);

  std::printf("codebase scan over %d files (best of %d, warm cache): %zu excerpts, %.1f MB reply\n", files, runs, chunks,
              reply_bytes / 1e6);
  std::printf("  find -type f (listing floor)       %8.1f ms\n", best_list * 1e3);
  std::printf("  find | xargs cat (reading floor)   %8.1f ms\n", best_read * 1e3);
  std::printf("  scan_codebase + reply JSON          %8.1f ms  = %.2fx the reading floor (target 2x: %s)\n", best_scan * 1e3,
              best_scan / best_read, best_scan <= 2 * best_read ? "met" : "MISSED");
  return 0;
}
