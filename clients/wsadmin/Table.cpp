/*
 * Builds an aligned text table whose row 0 is the header. Render measures every column first and
 * pads the cells in a second pass.
 */
#include "clients/wsadmin/Table.h"

#include <algorithm>

namespace wsadmin {

Table::Table(std::vector<std::string> header) { rows_.push_back(std::move(header)); }

void Table::Add(std::vector<std::string> row) {
  // Gives each row the header's cell count, which lets Render index row[i] without a check.
  row.resize(rows_.front().size());
  rows_.push_back(std::move(row));
}

std::string Table::Render() const {
  const std::size_t columns = rows_.front().size();
  std::vector<std::size_t> width(columns, 0);
  for (const auto& row : rows_) {
    for (std::size_t i = 0; i < columns; ++i) width[i] = std::max(width[i], row[i].size());
  }
  std::string out;
  for (const auto& row : rows_) {
    std::string line;
    for (std::size_t i = 0; i < columns; ++i) {
      line += row[i];
      // In a column 6 wide, "ab" is followed by 6 - 2 + 2 = 6 spaces. Widths count bytes, not
      // characters.
      if (i + 1 < columns) line += std::string(width[i] - row[i].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

}  // namespace wsadmin
