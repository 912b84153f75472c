#pragma once

// Text that comes from outside (a value read from a file, a path, an
// argument) made fit for one line of a message, a table or a terminal: its
// control characters escaped, and cut to a length the line can hold.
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

// A control character (a newline, ESC, ...) that reached a text from the
// environment, a file or a path would break a line or a table's row in two
// or recolour the terminal: it is shown as its escape instead.
inline std::string visible(std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (byte < 0x20 || byte == 0x7f) {
      shown += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
    } else {
      shown += c;
    }
  }
  return shown;
}

// `text`, visible, whole when it fits in `characters`, else its start and
// "...".
inline std::string cut_text(std::string_view text, std::size_t characters = kShownCharacters) {
  const std::string whole = visible(text);
  const std::string_view start = first_characters(whole, characters);
  return start.size() == whole.size() ? whole : std::string(start) + "...";
}

// A path, visible, whole when it fits, else "..." and its end: the file's
// name and the folders nearest it tell one run from another, not the root
// they share.
inline std::string cut_path(std::string_view path, std::size_t characters = kShownCharacters) {
  const std::string whole = visible(path);
  const std::string_view end = last_characters(whole, characters);
  return end.size() == whole.size() ? whole : "..." + std::string(end);
}

}  // namespace suite
