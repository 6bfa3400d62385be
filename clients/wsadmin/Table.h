// Aligned text columns for wsadmin's listings: a header row and data rows,
// each column as wide as its widest cell, two spaces between columns, the
// last column not padded. Not thread-safe (a value used by one caller).
#pragma once

#include <string>
#include <vector>

namespace wsadmin {

class Table {
 public:
  explicit Table(std::vector<std::string> header);
  // Adds a row; missing cells are empty, extra ones are dropped.
  void Add(std::vector<std::string> row);
  // The header and the rows, one line each (line feed after every line).
  std::string Render() const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace wsadmin
