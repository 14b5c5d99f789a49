// Document titles as a learner types or a backup carries them: the file name is one safe
// name inside the study folder, never a path, a reserved or a control character.

#include "fuzz_support.hpp"
#include "library/study.hpp"
#include "library/web_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view title(reinterpret_cast<const char*>(data), size);
  const std::string name = library::study_file_name(title);
  fuzz::check(name.ends_with(".tesdoc"), "the name ends with the extension", name);
  const std::string_view stem = std::string_view(name).substr(0, name.size() - 7);
  fuzz::check(!stem.empty(), "the name has a stem", name);
  fuzz::check(fuzz::valid_utf8(name), "the name is UTF-8", name);
  fuzz::check(library::char_count(stem) <= 80, "at most 80 characters", name);
  fuzz::check(library::trim_space(stem) == stem, "no space at either end", name);
  for (unsigned char c : stem) fuzz::check(c >= 0x20 && c != 0x7F && std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) == std::string_view::npos,
                                           "no separator, reserved or control character", name);
  // Dots at the ends are taken off again, so only a stem without them names itself.
  if (!stem.starts_with('.') && !stem.ends_with('.'))
    fuzz::check(library::study_file_name(stem) == name, "a name's own stem gives the same name", name);
  return 0;
}
