#pragma once

// Cutting text that comes from outside (a value read from a file, a path,
// an argument) to a length a one-line message or a terminal line can hold.
// Characters are counted as UTF-8 sequences, and a sequence is never split.

#include <cstddef>
#include <string>
#include <string_view>

namespace suite {

// How much of an outside value a one-line message shows.
inline constexpr std::size_t kShownCharacters = 60;

namespace detail {

// A byte 10xxxxxx continues the character before it.
inline bool starts_character(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

}  // namespace detail

// The first `characters` characters of `text`; all of it when it is no longer.
inline std::string_view first_characters(std::string_view text, std::size_t characters) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (detail::starts_character(text[i]) && seen++ == characters) {
      return text.substr(0, i);
    }
  }
  return text;
}

// The last `characters` characters of `text`; all of it when it is no longer.
inline std::string_view last_characters(std::string_view text, std::size_t characters) {
  if (characters == 0) {
    return text.substr(text.size());
  }
  std::size_t seen = 0;
  for (std::size_t i = text.size(); i > 0; --i) {
    if (detail::starts_character(text[i - 1]) && ++seen == characters) {
      return text.substr(i - 1);
    }
  }
  return text;
}

// `text` whole when it fits in `characters`, else its start and "...".
inline std::string cut_text(std::string_view text, std::size_t characters = kShownCharacters) {
  const std::string_view start = first_characters(text, characters);
  return start.size() == text.size() ? std::string(text) : std::string(start) + "...";
}

// A path whole when it fits, else "..." and its end: the file's name and the
// folders nearest it tell one run from another, not the root they share.
inline std::string cut_path(std::string_view path, std::size_t characters = kShownCharacters) {
  const std::string_view end = last_characters(path, characters);
  return end.size() == path.size() ? std::string(path) : "..." + std::string(end);
}

}  // namespace suite
