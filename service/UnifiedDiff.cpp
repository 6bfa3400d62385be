#include "service/UnifiedDiff.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ws::runtime::sysAdmin {
namespace {

constexpr std::size_t kContext = 3;
// The largest table of line pairs matched exactly (a byte each).
constexpr std::size_t kMatchCells = std::size_t{4} << 20;

struct Line {
  std::string_view text;  // without its "\n"
  bool ended;             // followed by "\n"
};

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back({text.substr(start), false});
      break;
    }
    lines.push_back({text.substr(start, end - start), true});
    start = end + 1;
  }
  return lines;
}

bool SameLine(const Line& a, const Line& b) { return a.text == b.text && a.ended == b.ended; }

enum class Op : char { kKeep = ' ', kRemove = '-', kAdd = '+' };

struct Edit {
  Op op;
  std::size_t a;  // index in before (kKeep, kRemove)
  std::size_t b;  // index in after (kKeep, kAdd)
};

// The edit script from a to b: common prefix and suffix kept, the middle
// matched by a longest common subsequence when its table is small enough.
std::vector<Edit> EditScript(const std::vector<Line>& a, const std::vector<Line>& b) {
  std::size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && SameLine(a[prefix], b[prefix])) ++prefix;
  std::size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         SameLine(a[a.size() - 1 - suffix], b[b.size() - 1 - suffix])) {
    ++suffix;
  }
  const std::size_t n = a.size() - prefix - suffix;
  const std::size_t m = b.size() - prefix - suffix;
  std::vector<Edit> edits;
  for (std::size_t i = 0; i < prefix; ++i) edits.push_back({Op::kKeep, i, i});

  if (n != 0 && m != 0 && (n + 1) * (m + 1) <= kMatchCells) {
    // Lengths of the longest common subsequences of the suffixes, in 16
    // bits (the table is bounded well below 65536 lines a side).
    std::vector<std::uint16_t> table((n + 1) * (m + 1), 0);
    const auto at = [&](std::size_t i, std::size_t j) -> std::uint16_t& {
      return table[i * (m + 1) + j];
    };
    for (std::size_t i = n; i-- > 0;) {
      for (std::size_t j = m; j-- > 0;) {
        at(i, j) = SameLine(a[prefix + i], b[prefix + j])
                       ? static_cast<std::uint16_t>(at(i + 1, j + 1) + 1)
                       : std::max(at(i + 1, j), at(i, j + 1));
      }
    }
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n || j < m) {
      if (i < n && j < m && SameLine(a[prefix + i], b[prefix + j])) {
        edits.push_back({Op::kKeep, prefix + i++, prefix + j++});
      } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
        // Removals first, as diff -u shows a replaced line.
        edits.push_back({Op::kRemove, prefix + i++, 0});
      } else {
        edits.push_back({Op::kAdd, 0, prefix + j++});
      }
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) edits.push_back({Op::kRemove, prefix + i, 0});
    for (std::size_t j = 0; j < m; ++j) edits.push_back({Op::kAdd, 0, prefix + j});
  }
  for (std::size_t k = 0; k < suffix; ++k) {
    edits.push_back({Op::kKeep, a.size() - suffix + k, b.size() - suffix + k});
  }
  return edits;
}

void AppendRange(std::string& out, std::size_t start, std::size_t count) {
  // A range of no lines names the line before it.
  out += std::to_string(count == 0 ? start : start + 1);
  out += ',';
  out += std::to_string(count);
}

}  // namespace

std::string UnifiedDiff(std::string_view before, std::string_view after) {
  if (before == after) return std::string();
  const std::vector<Line> a = SplitLines(before);
  const std::vector<Line> b = SplitLines(after);
  const std::vector<Edit> edits = EditScript(a, b);

  std::string out = "--- before\n+++ after\n";
  std::size_t k = 0;
  while (k < edits.size()) {
    if (edits[k].op == Op::kKeep) {
      ++k;
      continue;
    }
    // A hunk: from kContext lines before this change to kContext lines after
    // the last change that follows within 2 * kContext kept lines.
    const std::size_t first = k > kContext ? k - kContext : 0;
    std::size_t last = k;
    for (std::size_t scan = k; scan < edits.size(); ++scan) {
      if (edits[scan].op != Op::kKeep) {
        last = scan;
      } else if (scan - last > 2 * kContext) {
        break;
      }
    }
    const std::size_t end = std::min(edits.size(), last + 1 + kContext);
    std::size_t aStart = 0;
    std::size_t bStart = 0;
    std::size_t aCount = 0;
    std::size_t bCount = 0;
    // Where the hunk starts on each side: the first line of that side in it,
    // or the lines of that side before it.
    bool aSeen = false;
    bool bSeen = false;
    for (std::size_t e = first; e < end; ++e) {
      if (edits[e].op != Op::kAdd) {
        if (!aSeen) aStart = edits[e].a;
        aSeen = true;
        ++aCount;
      }
      if (edits[e].op != Op::kRemove) {
        if (!bSeen) bStart = edits[e].b;
        bSeen = true;
        ++bCount;
      }
    }
    if (!aSeen || !bSeen) {
      std::size_t aBefore = 0;
      std::size_t bBefore = 0;
      for (std::size_t e = 0; e < first; ++e) {
        if (edits[e].op != Op::kAdd) ++aBefore;
        if (edits[e].op != Op::kRemove) ++bBefore;
      }
      if (!aSeen) aStart = aBefore;
      if (!bSeen) bStart = bBefore;
    }
    out += "@@ -";
    AppendRange(out, aStart, aCount);
    out += " +";
    AppendRange(out, bStart, bCount);
    out += " @@\n";
    for (std::size_t e = first; e < end; ++e) {
      const Line& line = edits[e].op == Op::kAdd ? b[edits[e].b] : a[edits[e].a];
      out += static_cast<char>(edits[e].op);
      out.append(line.text);
      out += '\n';
      if (!line.ended) out += "\\ No newline at end of file\n";
    }
    k = end;
  }
  return out;
}

DiffCounts CountDiffLines(std::string_view before, std::string_view after) {
  DiffCounts counts;
  if (before == after) return counts;
  for (const Edit& edit : EditScript(SplitLines(before), SplitLines(after))) {
    if (edit.op == Op::kAdd) ++counts.added;
    if (edit.op == Op::kRemove) ++counts.removed;
  }
  return counts;
}

}  // namespace ws::runtime::sysAdmin
