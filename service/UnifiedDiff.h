// Unified diffs of two texts, line by line, for showing what a recorded
// change did. Pure function; safe from several threads.
#pragma once

#include <string>
#include <string_view>

namespace ws::runtime::sysAdmin {

// The unified diff of before and after ("--- before", "+++ after", hunks
// "@@ -a,b +c,d @@" with three lines of context; every line ends in "\n", a
// last line without line end is followed by "\ No newline at end of file").
// Lines end at "\n" (a "\r" before it stays part of the line). "" when the
// texts are equal. Beyond a few million line pairs between the first and last
// difference, the changed middle is shown as removed and added as a whole
// rather than matched line by line.
std::string UnifiedDiff(std::string_view before, std::string_view after);

// The number of lines the diff of before and after adds and removes.
struct DiffCounts {
  std::size_t added = 0;
  std::size_t removed = 0;
};
DiffCounts CountDiffLines(std::string_view before, std::string_view after);

}  // namespace ws::runtime::sysAdmin
