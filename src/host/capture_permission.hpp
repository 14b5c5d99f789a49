#pragma once
// What the host answers when a page asks for a capture device or for the list of devices.
// Only our own pages may record, and only sound: the first microphone request of a run asks the
// learner once (Allow / Don't allow) and every later request of the run gets that answer.
// Cameras and screens are refused, as is everything asked by another origin. A request for the
// list of devices (their names and ids) follows the microphone's answer without asking: it is
// allowed once the learner allowed the microphone, refused before. Kept apart from the GTK
// backend so that the rules can be checked without a display.

#include <functional>
#include <optional>
#include <vector>

namespace host {

// The question put to the learner.
inline constexpr const char* kMicrophoneQuestion = "Allow Tessellon to use your microphone for voice input?";

struct CaptureRequest {
  bool own_page = false;  // the asking page is one of ours
  bool device_list = false;  // the list of devices rather than a device
  bool audio = false;
  bool video = false;
  bool display = false;  // the screen or a window
};

class CapturePermission {
 public:
  // Asks the learner and calls its argument with the answer, at once or later, once.
  using Asker = std::function<void(std::function<void(bool)>)>;

  explicit CapturePermission(Asker ask);

  // Answers `request` through `answer`, at once or when the learner has answered. Requests that
  // arrive while the question is open wait for the same answer. One thread only.
  void decide(const CaptureRequest& request, std::function<void(bool)> answer);

  // The learner's answer of this run, once given.
  std::optional<bool> microphone() const { return microphone_; }

 private:
  void answered(bool allow);

  Asker ask_;
  std::optional<bool> microphone_;
  bool asking_ = false;
  std::vector<std::function<void(bool)>> waiting_;
};

}  // namespace host
