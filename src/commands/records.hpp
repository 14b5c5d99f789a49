#pragma once
// Records shared by the command replies and arguments, the JSON forms they are
// written in, and the fixed orders of the sorted list replies.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace commands {

// ---- names ----

// Full Unicode lower-case mapping of the whole text (root locale; one character
// may become several). Ill-formed UTF-8 sequences become U+FFFD first.
std::string lower_case(std::string_view text);

// Byte-wise comparison of the UTF-8 bytes (unsigned), a prefix sorting first.
inline bool bytes_less(std::string_view a, std::string_view b) {
  // char_traits<char>::lt compares as unsigned char, so this is a byte order.
  return a.compare(b) < 0;
}

// The order of listed names: lower-case both, then compare the bytes.
bool name_less(std::string_view a, std::string_view b);

// ---- list orders ----
// All of them are stable: items that compare equal keep the order they came in.
// Key extractors are called through std::invoke, so a member pointer works too.

namespace detail {

// Stable sort by a key computed once per item (lower-casing is not cheap).
template <class T, class Key, class Less>
void stable_sort_by_cached_key(std::vector<T>& items, Key key_of, Less less) {
  using K = std::decay_t<std::invoke_result_t<Key&, const T&>>;
  std::vector<std::pair<K, std::size_t>> keyed;
  keyed.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keyed.emplace_back(std::invoke(key_of, std::as_const(items[i])), i);
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) { return less(a.first, b.first); });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (auto& entry : keyed) sorted.push_back(std::move(items[entry.second]));
  items = std::move(sorted);
}

}  // namespace detail

// By name, compared after lower-casing (name_less).
template <class T, class Name>
void sort_by_name(std::vector<T>& items, Name name_of) {
  detail::stable_sort_by_cached_key(
      items, [&](const T& item) { return lower_case(std::string_view(std::invoke(name_of, item))); }, bytes_less);
}

// Folders before files; within each group by name as in sort_by_name.
template <class T, class IsDir, class Name>
void sort_folders_first_by_name(std::vector<T>& items, IsDir is_dir, Name name_of) {
  detail::stable_sort_by_cached_key(
      items,
      [&](const T& item) {
        return std::pair<bool, std::string>(!static_cast<bool>(std::invoke(is_dir, item)),
                                            lower_case(std::string_view(std::invoke(name_of, item))));
      },
      [](const auto& a, const auto& b) { return a.first != b.first ? a.first < b.first : bytes_less(a.second, b.second); });
}

// Highest score first. NaN sorts after every number (infinities included), and
// NaNs keep their order among themselves, so the order is total for any input.
template <class T, class Score>
  requires std::floating_point<std::decay_t<std::invoke_result_t<Score&, const T&>>>
void sort_by_score_desc(std::vector<T>& items, Score score_of) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
    const auto sa = std::invoke(score_of, a);
    const auto sb = std::invoke(score_of, b);
    if (sa != sa) return false;  // NaN never sorts before anything
    if (sb != sb) return true;   // every number sorts before NaN
    return sa > sb;
  });
}

// Largest first, compared as signed 64-bit integers.
template <class T, class Key>
void sort_by_i64_desc(std::vector<T>& items, Key key_of) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
    return static_cast<std::int64_t>(std::invoke(key_of, a)) > static_cast<std::int64_t>(std::invoke(key_of, b));
  });
}

// Largest first, compared as unsigned 64-bit integers.
template <class T, class Key>
void sort_by_u64_desc(std::vector<T>& items, Key key_of) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
    return static_cast<std::uint64_t>(std::invoke(key_of, a)) > static_cast<std::uint64_t>(std::invoke(key_of, b));
  });
}

// Smallest first, compared as unsigned 64-bit integers.
template <class T, class Key>
void sort_by_u64_asc(std::vector<T>& items, Key key_of) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
    return static_cast<std::uint64_t>(std::invoke(key_of, a)) < static_cast<std::uint64_t>(std::invoke(key_of, b));
  });
}

// ---- JSON reading ----

// Names a JSON value the way the argument readers' mismatch texts do:
// null, boolean `true`, integer `5`, floating point `5.0`, string "x",
// sequence, map.
std::string describe_json_value(const nlohmann::json& value);

// Bytes as a JSON array of integers 0 to 255, and back. The reader also takes the page
// door's compact forms, {"base64": text} and the raw bytes sent beside a call (a JSON binary
// value). On refusal it returns nothing and sets
// `description` to what it found and expected.
template <class Json = nlohmann::json>
Json bytes_to_json(std::span<const std::uint8_t> bytes) {
  Json out = Json::array();
  auto& list = out.template get_ref<typename Json::array_t&>();
  list.reserve(bytes.size());
  for (std::uint8_t b : bytes) list.emplace_back(b);
  return out;
}
std::optional<std::vector<std::uint8_t>> json_to_bytes(const nlohmann::json& value, std::string& description);

// One file of an export packet.
struct PacketFile {
  std::string name;
  std::vector<std::uint8_t> contents;
};

// Reads the `files` argument of save_export_packet: each element is an object
// with `name` and `contents` (other keys ignored) or a two-item array
// [name, contents]. The first refused element refuses the whole list.
std::optional<std::vector<PacketFile>> read_packet_files(const nlohmann::json& files, std::string& description);

// ---- JSON writing ----

// The reply of read_dropped_file.
struct DroppedFile {
  std::string name;
  std::vector<std::uint8_t> contents;
};

// {"name": ..., "contents": bytes} in that key order, the contents as a JSON binary value:
// the channel carries it compactly and the page door hands the page the list of byte values.
nlohmann::ordered_json to_json(const DroppedFile& file);

// A floating-point field of a record: the number, or null when it is not finite.
nlohmann::ordered_json finite_or_null(double value);

}  // namespace commands
