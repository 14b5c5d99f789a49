// The floor of the embedding cache benchmark: reads every cached vector of one model from the
// program's database by its primary key through SQLite's C interface, as many keys per round
// as the benchmark's call carries, and prints the median time of a round in milliseconds.
// Usage: cache_reads <tessellon.db> <model> <rounds>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: cache_reads <tessellon.db> <model> <rounds>\n");
    return 2;
  }
  const std::string model = argv[2];
  const int rounds = std::max(1, std::atoi(argv[3]));
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open %s: %s\n", argv[1], sqlite3_errmsg(db));
    return 1;
  }
  std::vector<std::string> hashes;
  sqlite3_stmt* list = nullptr;
  sqlite3_prepare_v2(db, "SELECT content_hash FROM embeddings WHERE model = ?", -1, &list, nullptr);
  sqlite3_bind_text(list, 1, model.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(list) == SQLITE_ROW) hashes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
  sqlite3_finalize(list);
  if (hashes.empty()) {
    std::fprintf(stderr, "no cached vectors of %s\n", model.c_str());
    return 1;
  }

  sqlite3_stmt* read = nullptr;
  sqlite3_prepare_v2(db, "SELECT dims, vector FROM embeddings WHERE model = ? AND content_hash = ?", -1, &read, nullptr);
  std::vector<double> samples;
  std::size_t bytes = 0;
  for (int r = 0; r <= rounds; ++r) {  // the first round warms the page cache and is not counted
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::vector<float>> vectors;
    for (const auto& hash : hashes) {
      sqlite3_reset(read);
      sqlite3_bind_text(read, 1, model.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(read, 2, hash.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(read) != SQLITE_ROW) continue;
      const auto* blob = static_cast<const float*>(sqlite3_column_blob(read, 1));
      const int size = sqlite3_column_bytes(read, 1);
      vectors.emplace_back(blob, blob + size / sizeof(float));
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (r > 0) samples.push_back(ms);
    bytes = 0;
    for (const auto& v : vectors) bytes += v.size() * sizeof(float);
  }
  sqlite3_finalize(read);
  sqlite3_close(db);
  std::sort(samples.begin(), samples.end());
  std::printf("%zu %zu %.4f\n", hashes.size(), bytes, samples[samples.size() / 2]);
  return 0;
}
