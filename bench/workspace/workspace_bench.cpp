// Workspace store benchmark: save_workspace and load_workspace on records of 1 to 100
// courses of 8 modules of about 18 KB each, beside the floor measured in the same run: one
// INSERT of the same text in one transaction of a new database.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "shell/persist/workspace_mirror.hpp"

namespace {

namespace fs = std::filesystem;
using namespace shell::persist;
using Clock = std::chrono::steady_clock;

// N courses of 8 written modules with a plan, half the modules passed; `edit` changes the
// lesson of one module of the middle course.
std::string record(int courses, int edit) {
  // Each call builds the whole text anew from its two arguments, so the same arguments give the
  // same record.
  nlohmann::json list = nlohmann::json::array();
  for (int c = 0; c < courses; ++c) {
    nlohmann::json modules = nlohmann::json::array(), plan = nlohmann::json::array();
    for (int m = 1; m <= 8; ++m) {
      // The filler letter shifts with course and module, so neighbouring lessons differ: course 0,
      // module 1 gets 'b', and course 25, module 1 wraps to 'a' because 26 % 26 is 0.
      std::string lesson(18000, static_cast<char>('a' + (c + m) % 26));
      // Edits 1 and 2 each append one digit, so the two records have equal length and differ in a
      // single byte. With one course, courses / 2 is 0, so an edited course still exists.
      if (c == courses / 2 && m == 3) lesson += std::to_string(edit);
      modules.push_back({{"number", m}, {"title", "Module " + std::to_string(m)},
                         {"messages", {{{"role", "assistant"}, {"content", lesson}}}}});
      plan.push_back({{"moduleId", m}, {"title", "Module " + std::to_string(m)}, {"status", m <= 4 ? "passed" : "active"}});
    }
    list.push_back({{"id", "course-" + std::to_string(c)}, {"topic", "Topic " + std::to_string(c)}, {"modules", modules},
                    {"plan", {{"modules", plan}}}});
  }
  return nlohmann::json{{"version", 6}, {"courses", list}}.dump();
}

std::shared_ptr<AppDb> open_db(const fs::path& dir) {
  auto opened = open_app_database(dir);
  if (auto* error = std::get_if<std::string>(&opened)) {
    std::fprintf(stderr, "%s\n", error->c_str());
    std::exit(1);
  }
  return std::get<std::shared_ptr<AppDb>>(opened);
}

// Times only the call of the body and returns the sample at index size / 2: the fourth of 7, or
// the upper of the two middle ones for an even count. Needs at least one run.
template <class Body>
double median_ms(int runs, Body&& body) {
  std::vector<double> samples;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    body(r);
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Ends the program on a failed save, so no median can include a save that was not made.
void check(const std::optional<std::string>& error) {
  if (error) {
    std::fprintf(stderr, "save failed: %s\n", error->c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Text that atoi cannot read gives 0, which is raised to 3 runs.
  const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 7;
  const fs::path root = fs::temp_directory_path() / ("tessellon-workspace-bench-" + std::to_string(::getpid()));
  std::printf("workspace store, median of %d runs (courses of 8 modules of about 18 KB)\n", runs);
  std::printf("  %7s %9s %12s %12s %14s %10s\n", "courses", "record", "INSERT floor", "first save", "one changed", "load");
  int dir_count = 0;
  for (int courses : {1, 10, 30, 100}) {
    const std::string a = record(courses, 1), b = record(courses, 2);
    const fs::path dir = root / std::to_string(dir_count++);
    auto db = open_db(dir);
    const double floor = median_ms(runs, [&](int) {
      auto held = db->db.lock();
      (*held)->exec("BEGIN IMMEDIATE");
      auto insert = Statement::prepare(**held, "INSERT OR REPLACE INTO workspace (id, json, updated_at) VALUES (1, ?1, 0)");
      std::get<Statement>(insert).bind_text(1, a).run();
      (*held)->exec("COMMIT");
    });
    // A new connection has no memory of earlier saves: its first save rebuilds the mirror.
    std::vector<std::shared_ptr<AppDb>> fresh;
    // One database per run, opened outside the timing, so every timed save is the first on its
    // connection.
    for (int r = 0; r < runs; ++r) fresh.push_back(open_db(root / std::to_string(dir_count++)));
    const double first = median_ms(runs, [&](int r) { check(save_workspace(*fresh[r], a)); });
    fresh.clear();
    // Untimed: it takes the first-save cost on this connection and leaves `a` stored. Run 0 below
    // saves `b`, and the runs then alternate, so each timed save changes one module.
    check(save_workspace(*db, a));
    const double changed = median_ms(runs, [&](int r) { check(save_workspace(*db, r % 2 ? a : b)); });
    const double load = median_ms(runs, [&](int) { (void)load_workspace(*db); });
    std::printf("  %7d %7.2f MB %9.1f ms %9.1f ms %11.1f ms %7.1f ms   first %.2fx, one changed %.2fx, load %.2fx of the floor\n",
                courses, static_cast<double>(a.size()) / 1e6, floor, first, changed, load, first / floor,
                changed / floor, load / floor);
  }
  // With an error code, a failed clean-up neither throws nor changes the exit status.
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
