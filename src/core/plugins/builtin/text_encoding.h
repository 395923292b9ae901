#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/util/newlines.h"

// Text as the File Manager writes and reads it: encodings by the names Python users write, and
// UTF-8 decoding with Python's error reports.

namespace quorvel {

// Encodes UTF-8 `text` completely in the named encoding ("utf-8", "UTF8", "utf-16", "gbk", "gb2312",
// "gb18030", "big5", "latin-1", "ascii", and their usual aliases, in any letter case). "utf-16" and
// "utf-32" start with a byte-order mark, as Python writes them.
// Throws ToolError: a LookupError for a name no codec answers to, a UnicodeEncodeError (an
// invalid-value error) for a character the encoding cannot represent.
std::string encode_text(std::string_view text, std::string_view encoding);

// Why `bytes` is not valid UTF-8, in Python's words ("'utf-8' codec can't decode byte 0xff in
// position 0: invalid start byte"); nothing when it is valid.
std::optional<std::string> utf8_decode_error(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// `bytes` with every byte that is not part of a valid UTF-8 sequence left out.
std::string without_invalid_utf8(std::string_view bytes);

}  // namespace quorvel
