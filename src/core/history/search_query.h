#pragma once

#include <optional>
#include <string>

namespace quorvel::history {

// A LIKE pattern that finds `text` anywhere, its wildcards and escape character taken literally
// (escape character '\').
std::string contains_pattern(const std::string& text);

// An FTS5 phrase that matches `text` as it stands: no operator or column name inside is read.
std::string fts_phrase(const std::string& text);

// Whether the trigram index and a LIKE scan find the same messages for `text`: both ignore the case of
// ASCII letters, but only the index folds letters beyond ASCII, so the text has none (Chinese, Japanese
// and Korean script have no case).
bool folds_alike(const std::string& text);

// For a query of exactly two characters that the trigram index can answer: the two characters as the
// index folds them (Latin letters in lower case). None for other lengths and for text that does not
// fold alike; those are found by a scan.
std::optional<std::string> two_character_key(const std::string& text);

}  // namespace quorvel::history
