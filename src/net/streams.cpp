/*
 * Turns streamed response bytes into server-sent events or provider outcomes. Both readers follow
 * one path: Utf8Decoder completes and repairs the bytes into text_, LineReader splits that text,
 * and on_line interprets a line and appends to the caller's vector. State that spans pieces sits
 * in members: held-back bytes in the decoder, the partial line in the line reader, the event being
 * built in SseReader. A reader therefore serves one stream and needs its pieces in order.
 * ProviderStreamReader stops at an end marker through ended_, which the anthropic format never
 * sets.
 */
#include "net/streams.hpp"

#include <cstring>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace net {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The member of an object, or null when `value` is not an object or lacks it.
const nlohmann::json* member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// A path step "0": the first item of a list, or the member named "0" of an object.
const nlohmann::json* first_item(const nlohmann::json* value) {
  if (value == nullptr) return nullptr;
  if (value->is_array()) return value->empty() ? nullptr : &(*value)[0];
  return member(*value, "0");
}

// Passes null through, so lookups can be nested without a check at each step. The result points
// into the parsed value and is valid only as long as that value lives.
const nlohmann::json* member(const nlohmann::json* value, const char* key) {
  return value == nullptr ? nullptr : member(*value, key);
}

// The non-empty text at `value`, or nothing.
const std::string* non_empty_text(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return nullptr;
  const auto& text = value->get_ref<const std::string&>();
  return text.empty() ? nullptr : &text;
}

// The message of an error member: the text itself, or the `message` of an object.
const std::string* error_message(const nlohmann::json* error) {
  // An empty text, or an object without a usable `message`, gives null, and the callers then
  // report no error at all.
  if (const std::string* text = non_empty_text(error)) return text;
  return non_empty_text(member(error, "message"));
}

std::optional<nlohmann::json> parse_json(std::string_view text) {
  // With exceptions off, malformed text comes back as a discarded value. A literal `null` is valid
  // JSON and is returned; member() then finds nothing in it.
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// A counter is read only when written as a whole, non-negative number; nlohmann keeps
// fractions and exponents as floating point and a minus sign as a signed integer.
std::optional<std::uint64_t> counter(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)  // "-0"
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return std::nullopt;
}

void add(std::vector<StreamOutcome>& out, StreamOutcome::Kind kind, std::string text = {}) {
  out.push_back(StreamOutcome{kind, std::move(text), {}});
}

}  // namespace

// ---- UTF-8 ----

void Utf8Decoder::decode(std::string_view bytes, std::string& out) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  // Complete the sequence held back from the previous piece first.
  while (needed_ != 0 && i < n) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < lower_ || b > upper_) {  // the held bytes are a maximal ill-formed subpart
      out.append(kReplacement);
      reset();
      break;  // `b` starts afresh below
    }
    held_[seen_++] = b;
    ++i;
    // Only the byte right after the lead byte can have a narrowed range; later ones may be
    // anything from 80 to BF.
    lower_ = 0x80;
    upper_ = 0xBF;
    if (seen_ == needed_) {
      out.append(reinterpret_cast<const char*>(held_), static_cast<std::size_t>(seen_));
      reset();
    }
  }
  // The piece ran out inside the held sequence, so no bytes are left to scan.
  if (needed_ != 0) return;

  std::size_t run = i;  // start of the valid bytes not yet copied
  while (i < n) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    int length = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    // C0 and C1 could only begin overlong forms. They fall to the last branch, as do stray
    // continuation bytes and F5 to FF, and each such byte becomes one U+FFFD.
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) lower = 0xA0;  // overlong
      if (b == 0xED) upper = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) lower = 0x90;  // overlong
      if (b == 0xF4) upper = 0x8F;  // above U+10FFFF
    } else {
      out.append(bytes.substr(run, i - run));
      out.append(kReplacement);
      run = ++i;
      continue;
    }
    // k counts the bytes of the sequence accepted so far, lead byte included.
    int k = 1;
    while (k < length && i + k < n) {
      auto c = static_cast<unsigned char>(bytes[i + k]);
      if (c < lower || c > upper) break;
      lower = 0x80;
      upper = 0xBF;
      ++k;
    }
    if (k == length) {
      i += length;
      continue;
    }
    out.append(bytes.substr(run, i - run));
    if (i + k == n) {  // cut by the end of the piece: wait for the rest
      // k is below length, so at most 3 bytes are held. The range is saved too: a piece ending
      // right after E0 must still demand A0 to BF from the next one. For E2 82, needed_ is 3 and
      // seen_ is 2, and a following AC completes the character.
      std::memcpy(held_, bytes.data() + i, static_cast<std::size_t>(k));
      needed_ = length;
      seen_ = k;
      lower_ = lower;
      upper_ = upper;
      return;
    }
    // The k accepted bytes become one U+FFFD, and the byte that did not fit is looked at again as
    // a possible start. E2 82 41 gives U+FFFD and then "A".
    out.append(kReplacement);
    i += k;
    run = i;
  }
  out.append(bytes.substr(run));
}

void Utf8Decoder::finish(std::string& out) {
  // One U+FFFD stands for the whole held part, whether that is one byte or three.
  if (needed_ != 0) out.append(kReplacement);
  reset();
}

// ---- lines ----

std::string_view LineReader::take_line(std::string_view text, std::size_t& next) {
  const std::size_t pos = breaks_ == Breaks::lf ? text.find('\n') : text.find_first_of("\r\n");
  if (pos == std::string_view::npos) {
    next = 0;
    return {};
  }
  // At least 1 even for an empty line, which keeps 0 free to mean that no break was found.
  next = pos + 1;
  // Reached only with lf_cr_crlf, since the lf search stops at nothing but LF. feed() reads the
  // flag to swallow the LF of a CRLF, even across pieces.
  if (text[pos] == '\r') after_cr_ = true;
  return text.substr(0, pos);
}

std::optional<std::string> LineReader::finish() {
  after_cr_ = false;
  if (partial_.empty()) return std::nullopt;
  std::string rest = std::move(partial_);
  // A moved-from string has no guaranteed content, so it is emptied explicitly.
  partial_.clear();
  return rest;
}

std::string_view trim_white_space_view(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  // The ICU macros work with 32-bit offsets, so the text's size must fit one.
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    // U8_NEXT gives a negative value for ill-formed bytes, which end the trimming like any visible
    // character.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  // Stopping at begin keeps the two scans from crossing; text that is all white space gives an
  // empty view.
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// ---- server-sent events ----

void SseReader::feed(std::string_view bytes, std::vector<SseEvent>& out) {
  text_.clear();
  decoder_.decode(bytes, text_);
  std::string_view text = text_;
  // The decoder holds back a mark cut between pieces and releases it whole, so the check waits for
  // the first decoded text, not the first bytes.
  if (at_start_ && !text.empty()) {
    at_start_ = false;
    if (starts_with(text, "\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark
  }
  lines_.feed(text, [&](std::string_view line) { on_line(line, out); });
}

void SseReader::on_line(std::string_view line, std::vector<SseEvent>& out) {
  if (line.empty()) {
    // An event without any `data` line is not reported, though its name is still cleared. A single
    // empty `data:` line leaves one LF here and so does give an event, with empty data. id_ is
    // kept for later events.
    if (!data_.empty()) {
      data_.pop_back();  // the LF after the last data line
      out.push_back(SseEvent{event_, data_, id_});
    }
    data_.clear();
    event_.clear();
    return;
  }
  if (line.front() == ':') return;  // a comment, often a heartbeat
  // A line without a colon is a field name with an empty value: a bare "data" adds an empty data
  // line.
  std::string_view field = line, value;
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "event") {
    event_.assign(value);
  } else if (field == "data") {
    data_.append(value);
    data_.push_back('\n');
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) id_.assign(value);
  } else if (field == "retry") {
    // 19 digits stay below 2^64, so the sum cannot overflow. retry_ms_ is set only after the last
    // digit, so a bad value leaves the earlier one in place.
    if (value.empty() || value.size() > 19) return;
    std::uint64_t ms = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return;
      ms = ms * 10 + static_cast<std::uint64_t>(c - '0');
    }
    retry_ms_ = ms;
  }
}

void SseReader::finish() {
  lines_.finish();
  // The decoder is finished only to reset it; any U+FFFD it appends goes away with text_. id_ and
  // retry_ms_ outlive the stream's end.
  decoder_.finish(text_);
  text_.clear();
  data_.clear();
  event_.clear();
}

// ---- statistics ----

std::optional<LlmStats> llm_stats_from(const nlohmann::json& final_line) {
  const auto eval_count = counter(final_line, "eval_count");
  if (!eval_count || *eval_count == 0) return std::nullopt;  // nothing was counted
  LlmStats stats;
  stats.tokens = *eval_count;
  // Durations are in nanoseconds: 50 tokens in 2000000000 give 25 per second. A missing or zero
  // duration leaves the rate at 0 and avoids a division by zero. The millisecond figures below are
  // whole divisions, so 1999999 becomes 1.
  if (const auto duration = counter(final_line, "eval_duration"); duration && *duration != 0)
    stats.tokensPerSecond = static_cast<double>(*eval_count) / (static_cast<double>(*duration) / 1000000000.0);
  stats.loadMs = counter(final_line, "load_duration").value_or(0) / 1000000;
  stats.promptTokens = counter(final_line, "prompt_eval_count").value_or(0);
  stats.promptMs = counter(final_line, "prompt_eval_duration").value_or(0) / 1000000;
  return stats;
}

nlohmann::ordered_json llm_stats_payload(std::string_view job_id, std::string_view model, const LlmStats& stats) {
  // The ordered type keeps the keys in the order they are assigned here.
  nlohmann::ordered_json payload;
  payload["jobId"] = std::string(job_id);
  payload["model"] = std::string(model);
  payload["tokens"] = stats.tokens;
  payload["tokensPerSecond"] = stats.tokensPerSecond;
  payload["loadMs"] = stats.loadMs;
  payload["promptTokens"] = stats.promptTokens;
  payload["promptMs"] = stats.promptMs;
  return payload;
}

// ---- provider streams ----

void ProviderStreamReader::feed(std::string_view bytes, std::vector<StreamOutcome>& out) {
  if (ended_) return;
  text_.clear();
  decoder_.decode(bytes, text_);
  // LineReader goes on through the rest of the piece after an end marker, so ended_ is tested
  // again for every line.
  lines_.feed(text_, [&](std::string_view line) {
    if (!ended_) on_line(trim_white_space_view(line), out);
  });
}

void ProviderStreamReader::on_line(std::string_view line, std::vector<StreamOutcome>& out) {
  switch (format_) {
    case StreamFormat::openai_compatible: openai_line(line, out); break;
    case StreamFormat::anthropic: anthropic_line(line, out); break;
    case StreamFormat::ollama: ollama_line(line, out); break;
  }
}

void ProviderStreamReader::openai_line(std::string_view line, std::vector<StreamOutcome>& out) {
  if (line.empty() || line.front() == ':' || starts_with(line, "event:")) return;
  // Some servers send bare JSON lines without the "data:" field.
  std::string_view payload = starts_with(line, "data:") ? trim_white_space_view(line.substr(5)) : line;
  if (payload == "[DONE]") {
    ended_ = true;
    add(out, StreamOutcome::Kind::end);
    return;
  }
  const auto event = parse_json(payload);
  if (!event) return;
  // The text is copied into the outcome because the pointer leads into `event`, which dies with
  // this call. One line can yield both a text and an error, in that order.
  if (const std::string* text = non_empty_text(member(member(first_item(member(*event, "choices")), "delta"), "content")))
    add(out, StreamOutcome::Kind::text, *text);
  if (const std::string* message = error_message(member(*event, "error")))
    add(out, StreamOutcome::Kind::provider_error, *message);
}

void ProviderStreamReader::anthropic_line(std::string_view line, std::vector<StreamOutcome>& out) {
  // The event name is repeated as `type` inside the data, so `event:` lines are not needed.
  if (!starts_with(line, "data:")) return;
  std::string_view payload = trim_white_space_view(line.substr(5));
  if (payload.empty() || payload == "[DONE]") return;
  const auto event = parse_json(payload);
  if (!event) return;
  const nlohmann::json* type = member(*event, "type");
  // Other event types pass without an outcome, and "[DONE]" above does not end the stream either.
  if (type == nullptr || !type->is_string()) return;
  if (*type == "content_block_delta") {
    if (const std::string* text = non_empty_text(member(member(*event, "delta"), "text")))
      add(out, StreamOutcome::Kind::text, *text);
  } else if (*type == "error") {
    if (const std::string* message = error_message(member(*event, "error")))
      add(out, StreamOutcome::Kind::provider_error, *message);
  }
}

void ProviderStreamReader::ollama_line(std::string_view line, std::vector<StreamOutcome>& out) {
  if (line.empty()) return;
  const auto object = parse_json(line);
  if (!object) return;
  if (const std::string* text = non_empty_text(member(*object, "response")))
    add(out, StreamOutcome::Kind::text, *text);
  if (const std::string* message = error_message(member(*object, "error")))
    add(out, StreamOutcome::Kind::provider_error, *message);
  const nlohmann::json* done = member(*object, "done");
  // Only the JSON boolean counts; a "true" string or a 1 does not end the stream. The final line's
  // own text and error have been added by now, and `end` follows even when there are no stats.
  if (done != nullptr && done->is_boolean() && done->get<bool>()) {
    if (auto stats = llm_stats_from(*object)) out.push_back(StreamOutcome{StreamOutcome::Kind::stats, {}, *stats});
    ended_ = true;
    add(out, StreamOutcome::Kind::end);
  }
}

}  // namespace net
