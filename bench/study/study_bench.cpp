// Study-folder benchmark, each figure beside a floor measured in the same run:
//  - course-text search over 100 courses x 8 modules of 50 KB, against the same query stepping
//    the rows and looking for the terms with memmem, without lower-casing (target: 3x);
//  - saving an 8,000,000-byte document, against a hand-written write, fsync and rename
//    (target: 1.2x);
//  - saving a 10 KB document with a snapshot while it holds 300 versions of 10 KB, against
//    the same hand-written save of 10 KB (target: 3x).
//
//   study_bench [runs]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "library/course_search.hpp"
#include "library/study.hpp"
#include "shell/persist/database.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Everything happens in a temporary folder named after the process id, which holds a database and
// a documents folder and is removed at the end. The database is filled and committed first, then
// searched; the study root is set next, because the saves that follow name their files relative to
// it. Library work and its floor both go through best_ms, which keeps the fastest run. A floor
// that fails aborts the program, so no ratio is printed against work that was not done.
template <class Body>
double best_ms(int runs, Body body) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    body();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

std::string module_text(int seed) {
  static const char* words[] = {"the", "tide", "rises", "because", "moon", "pulls", "water", "across", "Earth", "and",
                                "gravity", "weakens", "with", "distance", "so", "bulges", "form", "on", "both", "sides"};
  std::string text = R"([{"role":"assistant","content":")";
  // Unsigned arithmetic wraps by definition, so a seed gives the same text on any platform with
  // 32-bit unsigned.
  unsigned state = static_cast<unsigned>(seed) * 2654435761u + 1;
  // The length includes the JSON prefix. The longest word and its space take 9 bytes, so the loop
  // ends at 50,008 bytes at most.
  while (text.size() < 50'000) {
    state = state * 1103515245u + 12345u;
    // The low bits of this kind of generator repeat after short periods, so the word is picked
    // from the upper 16.
    text += words[(state >> 16) % 20];
    text += ' ';
  }
  // The caller's seeds run from 1 to 800, so 16 modules get the phrase; seed 50, for example, is
  // course 6, module 2. The capital P matches a lower-case term only when case is folded.
  if (seed % 50 == 0) text += "Photosynthesis in chloroplasts ";
  return text + R"("}])";
}

// The data is synced before the rename, so the final name never points at contents that have not
// reached the disk. The temporary sits in the same folder because a rename cannot cross file
// systems.
void hand_save(const fs::path& folder, const std::string& contents) {
  const fs::path temporary = folder / "floor.tesdoc.saving";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  // A short write counts as failure, since saving fewer bytes would make the floor look faster
  // than it is.
  if (fd < 0 || ::write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size()) || ::fsync(fd) != 0) std::abort();
  ::close(fd);
  if (::rename(temporary.c_str(), (folder / "floor.tesdoc").c_str()) != 0) std::abort();
  // Syncing the folder makes the rename itself durable, not just the file's contents.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ::fsync(dir);
  ::close(dir);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path work = fs::temp_directory_path() / ("tessellon-study-bench-" + std::to_string(::getpid()));
  const fs::path data = work / "data";
  const fs::path folder = work / "documents";
  fs::create_directories(data);
  fs::create_directories(folder);
  auto opened = shell::persist::open_app_database(data);
  auto db = std::get<std::shared_ptr<host::AppDb>>(opened);
  {
    // The hold ends with this block; the search floor below locks the same database again.
    auto held = db->db.lock();
    auto& conn = **held;
    // One transaction covers all 900 inserts; without it SQLite would commit each of them
    // separately.
    conn.exec("BEGIN");
    for (int c = 0; c < 100; ++c) {
      auto course = std::get<host::Statement>(host::Statement::prepare(conn, "INSERT INTO courses (id, topic) VALUES (?1, ?2)"));
      course.bind_text(1, "c" + std::to_string(c)).bind_text(2, "Course " + std::to_string(c));
      course.run();
      for (int m = 1; m <= 8; ++m) {
        auto module = std::get<host::Statement>(host::Statement::prepare(
            conn, "INSERT INTO modules (course_id, number, title, messages_json) VALUES (?1, ?2, ?3, ?4)"));
        // With m from 1 to 8, c * 8 + m gives each module its own seed, from 1 for the first to
        // 800 for the last.
        module.bind_text(1, "c" + std::to_string(c)).bind_int64(2, m).bind_text(3, "Module " + std::to_string(m)).bind_text(4, module_text(c * 8 + m));
        module.run();
      }
    }
    conn.exec("COMMIT");
  }

  const std::string query = "photosynthesis chloroplasts";
  // The floor looks for the same terms the library derives from the query.
  const auto terms = library::course_query_terms(query);
  std::size_t found = 0;
  const double search = best_ms(runs, [&] { found = std::get<std::vector<library::CourseTextHit>>(library::search_course_text(*db, query, 8)).size(); });
  const double search_floor = best_ms(runs, [&] {
    // Locking and preparing are inside the timed body, so they count towards the floor.
    auto held = db->db.lock();
    auto st = std::get<host::Statement>(host::Statement::prepare(
        **held, "SELECT c.topic, m.title, m.messages_json FROM modules m JOIN courses c ON c.id = m.course_id ORDER BY m.course_id, m.number"));
    std::size_t hits = 0;
    while (std::get<host::Statement::Step>(st.step()) == host::Statement::Step::Row) {
      const std::string text = st.column_text(2);
      // Adds one per term found in a module, so a module with both terms adds two. The total is
      // not comparable with the found count; it only proves that the scan matched something.
      for (const auto& term : terms) hits += ::memmem(text.data(), text.size(), term.data(), term.size()) != nullptr;
    }
    if (hits == 0) std::abort();
  });
  std::printf("study search: %zu hits over 800 modules of 50 KB: %.1f ms, floor (memmem, no lower-casing) %.1f ms: %.2fx (target 3x)\n",
              found, search, search_floor, search / search_floor);

  if (!std::holds_alternative<std::string>(library::set_study_root(*db, folder.string()))) std::abort();
  int tick = 0;
  // A counter instead of real time: readings go 1, 2, 3, so saves made within the same instant
  // still get different times.
  library::StudyClock clock = [&] { return static_cast<std::int64_t>(++tick); };
  const std::string big(8'000'000, 'a');
  // Taken in turns, so both meet the same state of the page cache and the disk.
  double save = 1e300, save_floor = 1e300;
  for (int i = 0; i < runs; ++i) {
    // One run per call, with the minimum kept outside, is what lets the two saves alternate.
    save_floor = std::min(save_floor, best_ms(1, [&] { hand_save(folder, big); }));
    save = std::min(save, best_ms(1, [&] { library::write_study_file(*db, "Big.tesdoc", big, false, clock); }));
  }
  std::printf("study save of 8,000,000 bytes: %.1f ms, floor (write, fsync, rename) %.1f ms: %.2fx (target 1.2x)\n", save, save_floor,
              save / save_floor);

  const std::string small(10'000, 'b');
  library::write_study_file(*db, "Small.tesdoc", small, false, clock);
  // Builds up the version history before timing starts. The timed saves below also pass true, so
  // they add snapshots to a document that already has a long history.
  for (int i = 0; i < 300; ++i) library::write_study_file(*db, "Small.tesdoc", small, true, clock);
  const double snap = best_ms(runs, [&] { library::write_study_file(*db, "Small.tesdoc", small, true, clock); });
  // Writes floor.tesdoc beside the library's documents, so it touches the same folder but neither
  // of their files.
  const double snap_floor = best_ms(runs, [&] { hand_save(folder, small); });
  std::printf("study save of 10 KB with a snapshot, 300 versions kept: %.2f ms, floor %.2f ms: %.2fx (target 3x)\n", snap, snap_floor,
              snap / snap_floor);
  fs::remove_all(work);
  return 0;
}
