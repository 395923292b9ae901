#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::cli {

// The cells of a table row: outer pipes taken off, split at every pipe not escaped ("\\|" is a
// pipe inside a cell).
std::vector<std::string> cells_of(std::string_view row);
// The row under a table's header: "---", ":--", "--:" or ":-:" for each column.
bool is_delimiter_row(std::string_view row);

// A table (its header row, its delimiter row, its body rows) in a frame of box-drawing lines, each
// column aligned as its delimiter says. Columns are as wide as their widest cell unless the table
// would be wider than the terminal: then they share its width and long cells wrap.
std::string draw_table(const std::vector<std::string>& table, bool colours, std::size_t terminal_columns);

// `unit` `count` times.
std::string repeated(std::string_view unit, std::size_t count);

}  // namespace quorvel::cli
