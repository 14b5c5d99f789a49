/*
 * Keeps open questions in one process-wide list in memory, guarded by a single lock. An offer
 * appends a record, and taking or answering it erases it, so whichever comes first leaves nothing
 * for the other. All three drop expired records under that lock before they search.
 */
#include "workspace/approvals.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

namespace workspace {

namespace {

struct Record {
  ApprovalRequest request;
  std::string audit_command;
  Tier tier;
  ApprovalClock::time_point offered;
};

struct Book {
  std::mutex lock;
  std::deque<Record> records;
};

Book& book() {
  static Book* shared = new Book();  // outlives every caller, also at exit
  return *shared;
}

bool same(const ApprovalRequest& a, const ApprovalRequest& b) {
  return a.kind == b.kind && a.window == b.window && a.root == b.root && a.subject == b.subject;
}

// A record exactly ten minutes old still counts; one offered later than the passed `now` is
// dropped too.
void drop_expired(std::deque<Record>& records, ApprovalClock::time_point now) {
  std::erase_if(records, [&](const Record& r) { return now - r.offered > kApprovalLifetime || now < r.offered; });
}

}  // namespace

void offer_approval(const ApprovalRequest& request, std::string_view audit_command, Tier tier,
                    ApprovalClock::time_point now) {
  Book& b = book();
  std::lock_guard held(b.lock);
  drop_expired(b.records, now);
  // At most one record per request stays, so a question asked twice still yields one approval.
  std::erase_if(b.records, [&](const Record& r) { return same(r.request, request); });
  // Appending keeps the oldest offer in front, so a 65th record pushes out the first.
  b.records.push_back({request, std::string(audit_command), tier, now});
  while (b.records.size() > kApprovalsKept) b.records.pop_front();
}

bool take_approval(const ApprovalRequest& request, ApprovalClock::time_point now) {
  Book& b = book();
  std::lock_guard held(b.lock);
  drop_expired(b.records, now);
  auto found = std::find_if(b.records.begin(), b.records.end(), [&](const Record& r) { return same(r.request, request); });
  if (found == b.records.end()) return false;
  b.records.erase(found);
  return true;
}

bool answer_open_question(std::string_view window, std::string_view audit_command, Tier tier,
                          ApprovalClock::time_point now) {
  Book& b = book();
  std::lock_guard held(b.lock);
  drop_expired(b.records, now);
  // Kind, folder and subject are not compared, so of several matches the oldest offer is used up.
  auto found = std::find_if(b.records.begin(), b.records.end(), [&](const Record& r) {
    return r.request.window == window && r.audit_command == audit_command && r.tier == tier;
  });
  if (found == b.records.end()) return false;
  b.records.erase(found);
  return true;
}

void forget_approvals() {
  Book& b = book();
  std::lock_guard held(b.lock);
  b.records.clear();
}

}  // namespace workspace
