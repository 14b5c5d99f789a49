/*
 * Settles capture requests by fixed refusals first, then by one remembered microphone answer,
 * which decide obtains through the asker and answered passes to everyone waiting.
 */
#include "host/capture_permission.hpp"

#include <utility>

namespace host {

CapturePermission::CapturePermission(Asker ask) : ask_(std::move(ask)) {}

void CapturePermission::decide(const CaptureRequest& request, std::function<void(bool)> answer) {
  if (!request.own_page) return answer(false);
  if (request.device_list) return answer(microphone_.value_or(false));
  if (!request.audio || request.video || request.display) return answer(false);
  if (microphone_) return answer(*microphone_);
  waiting_.push_back(std::move(answer));
  if (asking_) return;
  asking_ = true;
  ask_([this](bool allow) { answered(allow); });
}

void CapturePermission::answered(bool allow) {
  if (microphone_) return;
  microphone_ = allow;
  asking_ = false;
  // Emptied before the callbacks run, so one that calls decide again cannot alter the list being
  // walked.
  auto waiting = std::exchange(waiting_, {});
  for (auto& answer : waiting) answer(allow);
}

}  // namespace host
