#pragma once
// Incremental readers for streamed response bodies. Each is fed the body in whatever pieces
// the network delivers and produces the same result however the body was cut.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace net {

// Bytes to UTF-8 text. A sequence cut at the end of a piece is held back until its last
// byte arrives; every maximal ill-formed subsequence becomes one U+FFFD.
class Utf8Decoder {
 public:
  // Appends the text of `bytes` to `out`.
  void decode(std::string_view bytes, std::string& out);
  // End of input: a held-back incomplete sequence becomes U+FFFD.
  void finish(std::string& out);
  bool holding() const { return needed_ != 0; }

 private:
  void reset() { needed_ = seen_ = 0; lower_ = 0x80; upper_ = 0xBF; }

  unsigned char held_[4] = {};
  int needed_ = 0;  // length of the held-back sequence once complete; 0 when none
  int seen_ = 0;    // bytes of it held so far
  unsigned char lower_ = 0x80, upper_ = 0xBF;  // range allowed for its next byte
};

// Text to lines. A line ends at LF; a CR right before the LF is not part of the line.
// With `Breaks::lf_cr_crlf` a lone CR ends a line as well (event streams allow it), and an
// LF that follows a CR, even in the next piece, does not end a second line.
class LineReader {
 public:
  enum class Breaks { lf, lf_cr_crlf };
  explicit LineReader(Breaks breaks = Breaks::lf) : breaks_(breaks) {}

  // Calls `on_line(std::string_view)` for every line completed by `text`, in order. The view
  // is valid only during the call.
  template <class OnLine>
  void feed(std::string_view text, OnLine&& on_line);

  // End of input: the text after the last line break, if there is any.
  std::optional<std::string> finish();

 private:
  // The line that `text` begins with, without its break; `next` is where the text after the
  // break starts, or 0 when `text` holds no break.
  std::string_view take_line(std::string_view text, std::size_t& next);

  Breaks breaks_;
  std::string partial_;
  bool after_cr_ = false;  // a CR just ended a line, so an LF right after it is no break
};

// One dispatched server-sent event.
struct SseEvent {
  std::string event;  // the `event:` field; empty when none was given (a "message")
  std::string data;   // the `data:` lines joined with LF
  std::string id;     // the last event id, carried over from earlier events
  bool operator==(const SseEvent&) const = default;
};

// A standard event-stream reader: fields up to a blank line make an event, comment lines
// are ignored, one space after the colon is dropped, and an event not closed by a blank
// line when the stream ends is discarded.
class SseReader {
 public:
  // Appends the events completed by `bytes` to `out`.
  void feed(std::string_view bytes, std::vector<SseEvent>& out);
  // End of the stream; an unfinished event is dropped.
  void finish();
  // The last `retry:` value in milliseconds, if the server sent one.
  std::optional<std::uint64_t> retry_ms() const { return retry_ms_; }

 private:
  void on_line(std::string_view line, std::vector<SseEvent>& out);

  Utf8Decoder decoder_;
  LineReader lines_{LineReader::Breaks::lf_cr_crlf};
  std::string text_;
  bool at_start_ = true;
  std::string event_, data_, id_;  // data_ keeps an LF after each data line
  std::optional<std::uint64_t> retry_ms_;
};

// Figures of Ollama's final line, in the units the page shows (the llm-stats payload).
struct LlmStats {
  std::uint64_t tokens = 0;
  double tokensPerSecond = 0;
  std::uint64_t loadMs = 0;
  std::uint64_t promptTokens = 0;
  std::uint64_t promptMs = 0;
  bool operator==(const LlmStats&) const = default;
};

// The figures of Ollama's final object, or nothing when `eval_count` is missing or 0. A
// counter is read only when it is a whole, non-negative JSON number; anything else counts
// as missing (0).
std::optional<LlmStats> llm_stats_from(const nlohmann::json& final_line);

// The llm-stats payload: jobId, model, tokens, tokensPerSecond, loadMs, promptTokens, promptMs.
nlohmann::ordered_json llm_stats_payload(std::string_view job_id, std::string_view model, const LlmStats& stats);

// What a provider's stream says, in the order it says it.
struct StreamOutcome {
  enum class Kind {
    text,            // a non-empty piece of the answer, never joined with or split from others
    provider_error,  // an error the provider put into the stream; `text` is its message.
                     // Reported only: the stream goes on and still ends in success.
    stats,           // Ollama's figures, just before its `end`
    end,             // the end marker; nothing after it is read
  };
  Kind kind;
  std::string text;
  LlmStats stats{};
  bool operator==(const StreamOutcome&) const = default;
};

enum class StreamFormat {
  openai_compatible,  // chat-completion events: choices[0].delta.content, ends at "[DONE]"
  anthropic,          // Messages events: content_block_delta's delta.text; ends with the body only
  ollama,             // one JSON object a line: `response`, ends at `done` true
};

// Reads a provider's body as lines. A line is complete at LF and is trimmed of white space
// (so CRLF works); an unfinished last line when the body ends is dropped unread. Lines that
// are not JSON, or JSON without the expected text, are skipped.
class ProviderStreamReader {
 public:
  explicit ProviderStreamReader(StreamFormat format) : format_(format) {}

  // Appends the outcomes of the lines completed by `bytes` to `out`; after `end` it reads
  // nothing more.
  void feed(std::string_view bytes, std::vector<StreamOutcome>& out);
  bool ended() const { return ended_; }

 private:
  void on_line(std::string_view line, std::vector<StreamOutcome>& out);
  void openai_line(std::string_view line, std::vector<StreamOutcome>& out);
  void anthropic_line(std::string_view line, std::vector<StreamOutcome>& out);
  void ollama_line(std::string_view line, std::vector<StreamOutcome>& out);

  StreamFormat format_;
  Utf8Decoder decoder_;
  LineReader lines_;
  std::string text_;
  bool ended_ = false;
};

// The text without surrounding Unicode white space.
std::string_view trim_white_space_view(std::string_view text);

template <class OnLine>
void LineReader::feed(std::string_view text, OnLine&& on_line) {
  for (;;) {
    if (after_cr_ && !text.empty()) {
      after_cr_ = false;
      if (text.front() == '\n') text.remove_prefix(1);
    }
    if (text.empty()) return;
    std::size_t next = 0;
    std::string_view line = take_line(text, next);
    if (next == 0) {  // no break yet: keep the text for the next piece
      partial_.append(text);
      return;
    }
    text.remove_prefix(next);
    if (!partial_.empty()) {
      partial_.append(line);
      line = partial_;
    }
    if (breaks_ == Breaks::lf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    on_line(line);
    partial_.clear();
  }
}

}  // namespace net
