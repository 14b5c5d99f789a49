#pragma once
// Course-text search: passages of the learner's own generated lessons that hold the words of
// a selected passage, for the tutor's margin comments. No index: every module's conversation
// is read and lower-cased on each call.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "commands/args.hpp"
#include "host/app.hpp"
#include "host/database.hpp"
#include "library/outcome.hpp"

namespace library {

struct CourseTextHit {
  std::string course;
  std::string module;
  std::string text;
  bool operator==(const CourseTextHit&) const = default;
};

nlohmann::ordered_json to_json(const CourseTextHit& hit);

struct ScoredCourseHit {
  CourseTextHit hit;
  int score = 0;
};

// The query's words: lower-cased, split at every character that is not a letter or digit,
// pieces of at least 4 bytes, the first 6 in query order (repeats kept).
std::vector<std::string> course_query_terms(std::string_view query);

// A module's hit for the terms, or a score of 0 when it has none (or its excerpt is too short).
ScoredCourseHit score_course_text(std::string_view course, std::string_view module, std::string_view messages_json,
                                  const std::vector<std::string>& terms);

// Best first; equal scores keep their order.
void sort_course_hits(std::vector<ScoredCourseHit>& hits);

Outcome<std::vector<CourseTextHit>> search_course_text(host::AppDb& db, std::string_view query, std::uint64_t limit);

host::CommandResult search_course_text_command(host::App& app, const commands::Args& args);

}  // namespace library
