#include "core/base/line_diff.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/text.hpp"

namespace ulvane {


namespace {

// Finds which lines of each side lie outside one longest common subsequence, with Myers'
// divide-and-conquer form of the O(ND) search: every step looks for the middle of a shortest edit
// path from both ends at once, so memory stays linear even when every line differs.
// Once `steps_left` runs out, each stretch still to compare is shown as all removed and all added: a
// longer script, still one that turns a into b.
struct ShortestEdit {
  const std::vector<std::uint32_t>& a;
  const std::vector<std::uint32_t>& b;
  std::vector<char> removed;  // per line of a
  std::vector<char> added;    // per line of b
  std::vector<std::ptrdiff_t> forward, backward;
  std::size_t steps = 0;  // diagonals visited and snake steps taken, over the whole search
  std::size_t max_steps;

  ShortestEdit(const std::vector<std::uint32_t>& a_in, const std::vector<std::uint32_t>& b_in, std::size_t max_steps)
      : a(a_in), b(b_in), removed(a_in.size(), 0), added(b_in.size(), 0), max_steps(max_steps) {
    compare(0, static_cast<std::ptrdiff_t>(a.size()), 0, static_cast<std::ptrdiff_t>(b.size()));
  }

  void compare(std::ptrdiff_t alo, std::ptrdiff_t ahi, std::ptrdiff_t blo, std::ptrdiff_t bhi) {
    while (alo < ahi && blo < bhi && a[alo] == b[blo]) ++alo, ++blo;
    while (alo < ahi && blo < bhi && a[ahi - 1] == b[bhi - 1]) --ahi, --bhi;
    std::pair<std::ptrdiff_t, std::ptrdiff_t> mid;
    if (alo == ahi || blo == bhi || !middle(alo, ahi, blo, bhi, mid)) {
      std::fill(removed.begin() + alo, removed.begin() + ahi, 1);
      std::fill(added.begin() + blo, added.begin() + bhi, 1);
      return;
    }
    // Both halves are strictly smaller: the two ends differ after the trims above, so the middle
    // point is never a corner.
    compare(alo, mid.first, blo, mid.second);
    compare(mid.first, ahi, mid.second, bhi);
  }

  // A point on a shortest edit path of a[alo, ahi) against b[blo, bhi); false when the two share no
  // line at all (the path is then all removals and additions).
  bool middle(std::ptrdiff_t alo, std::ptrdiff_t ahi, std::ptrdiff_t blo, std::ptrdiff_t bhi,
              std::pair<std::ptrdiff_t, std::ptrdiff_t>& out) {
    const std::ptrdiff_t n = ahi - alo, m = bhi - blo;
    const std::ptrdiff_t max_d = (n + m + 1) / 2;
    const std::ptrdiff_t offset = max_d + 1;
    const std::size_t size = static_cast<std::size_t>(2 * max_d + 3);
    // Furthest x reached on each diagonal k = x - y, from the start (forward) and, in mirrored
    // coordinates, from the end (backward); -1 where nothing arrived yet.
    forward.assign(size, -1);
    backward.assign(size, -1);
    forward[offset + 1] = 0;
    backward[offset + 1] = 0;
    const std::ptrdiff_t delta = n - m;
    const bool odd = (delta & 1) != 0;
    // Diagonals that ran off an edge are skipped from then on.
    std::ptrdiff_t f_lo = 0, f_hi = 0, b_lo = 0, b_hi = 0;
    auto in_bounds = [&](std::ptrdiff_t x, std::ptrdiff_t y) { return x <= n && y <= m; };

    for (std::ptrdiff_t d = 0; d < max_d; ++d) {
      // A round visits at most 2d + 2 diagonals, and its snakes advance at most n + m in all.
      steps += static_cast<std::size_t>(2 * d + 2);
      if (steps > max_steps) return false;
      for (std::ptrdiff_t k = -d + f_lo; k <= d - f_hi; k += 2) {
        const std::ptrdiff_t i = offset + k;
        std::ptrdiff_t x = (k == -d || (k != d && forward[i - 1] < forward[i + 1])) ? forward[i + 1]
                                                                                      : forward[i - 1] + 1;
        std::ptrdiff_t y = x - k;
        const std::ptrdiff_t x0 = x;
        while (x < n && y < m && a[alo + x] == b[blo + y]) ++x, ++y;
        steps += static_cast<std::size_t>(x - x0);
        forward[i] = x;
        if (x > n) {
          f_hi += 2;
        } else if (y > m) {
          f_lo += 2;
        } else if (odd) {
          const std::ptrdiff_t j = offset + delta - k;
          if (j >= 0 && j < static_cast<std::ptrdiff_t>(size) && backward[j] != -1) {
            const std::ptrdiff_t bx = backward[j];
            if (in_bounds(bx, bx - (j - offset)) && x >= n - bx) {
              out = {alo + x, blo + y};
              return true;
            }
          }
        }
      }
      for (std::ptrdiff_t k = -d + b_lo; k <= d - b_hi; k += 2) {
        const std::ptrdiff_t i = offset + k;
        std::ptrdiff_t x = (k == -d || (k != d && backward[i - 1] < backward[i + 1])) ? backward[i + 1]
                                                                                        : backward[i - 1] + 1;
        std::ptrdiff_t y = x - k;
        const std::ptrdiff_t x0 = x;
        while (x < n && y < m && a[ahi - 1 - x] == b[bhi - 1 - y]) ++x, ++y;
        steps += static_cast<std::size_t>(x - x0);
        backward[i] = x;
        if (x > n) {
          b_hi += 2;
        } else if (y > m) {
          b_lo += 2;
        } else if (!odd) {
          const std::ptrdiff_t j = offset + delta - k;
          if (j >= 0 && j < static_cast<std::ptrdiff_t>(size) && forward[j] != -1) {
            const std::ptrdiff_t fx = forward[j];
            const std::ptrdiff_t fy = fx - (j - offset);
            if (in_bounds(fx, fy) && fx >= n - x) {
              out = {alo + fx, blo + fy};
              return true;
            }
          }
        }
      }
    }
    return false;
  }
};

struct Op {
  char tag;            // ' ', '-' or '+'
  std::uint32_t line;  // index into its side (current for ' ' and '-', yours for '+')
  std::uint32_t old_at, new_at;  // lines of each side before this one
};

// Old and new range of a hunk: "first,count", "first" when count is 1, "before,0" when empty.
std::string hunk_range(std::uint32_t before, std::uint32_t count) {
  if (count == 0) return fmt::format("{},0", before);
  if (count == 1) return fmt::format("{}", before + 1);
  return fmt::format("{},{}", before + 1, count);
}

void append_line(std::string& out, char tag, std::string_view line) {
  out += tag;
  out += line;
  if (!line.ends_with('\n')) out += "\n\\ No newline at end of file\n";
}

}  // namespace

LineEdits line_edits(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                     std::size_t max_steps) {
  // Lines are compared as small ids, one per distinct text.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  ids.reserve(a.size() + b.size());
  auto to_ids = [&](const std::vector<std::string_view>& lines) {
    std::vector<std::uint32_t> out;
    out.reserve(lines.size());
    for (std::string_view l : lines) {
      out.push_back(ids.try_emplace(l, static_cast<std::uint32_t>(ids.size())).first->second);
    }
    return out;
  };
  const std::vector<std::uint32_t> ia = to_ids(a);
  const std::vector<std::uint32_t> ib = to_ids(b);
  ShortestEdit edit(ia, ib, max_steps);
  return LineEdits{std::move(edit.removed), std::move(edit.added)};
}

std::string line_diff(std::string_view current, std::string_view yours, const DiffLayout& layout) {
  const std::size_t context = layout.context;
  const std::vector<std::string_view> a = lines_with_ends(current);
  const std::vector<std::string_view> b = lines_with_ends(yours);
  const LineEdits edit = line_edits(a, b, layout.max_steps);

  // One op per shown line; within a changed stretch every removal comes before every addition.
  std::vector<Op> ops;
  ops.reserve(a.size() + b.size());
  std::uint32_t i = 0, j = 0;
  const std::uint32_t n = static_cast<std::uint32_t>(a.size()), m = static_cast<std::uint32_t>(b.size());
  while (i < n || j < m) {
    if (i < n && edit.removed[i]) {
      ops.push_back({'-', i, i, j});
      ++i;
    } else if (j < m && edit.added[j]) {
      ops.push_back({'+', j, i, j});
      ++j;
    } else if (i < n && j < m) {
      ops.push_back({' ', i, i, j});
      ++i, ++j;
    } else {
      break;  // cannot happen: both sides keep the same number of unchanged lines
    }
  }

  std::string out;
  std::size_t p = 0;
  while (p < ops.size()) {
    if (ops[p].tag == ' ') {
      ++p;
      continue;
    }
    const std::size_t start = p >= context ? p - context : 0;
    std::size_t last = p;
    for (std::size_t q = p + 1; q < ops.size();) {
      if (ops[q].tag != ' ') {
        last = q++;
        continue;
      }
      std::size_t r = q;
      while (r < ops.size() && ops[r].tag == ' ') ++r;
      if (r == ops.size() || r - q > 2 * context) break;  // a longer unchanged run ends the hunk
      q = r;
    }
    const std::size_t end = std::min(ops.size(), last + 1 + context);

    std::uint32_t old_count = 0, new_count = 0;
    for (std::size_t k = start; k < end; ++k) {
      old_count += ops[k].tag != '+';
      new_count += ops[k].tag != '-';
    }
    if (out.empty()) out = fmt::format("--- {}\n+++ {}\n", layout.old_header, layout.new_header);
    out += fmt::format("@@ -{} +{} @@\n", hunk_range(ops[start].old_at, old_count),
                       hunk_range(ops[start].new_at, new_count));
    for (std::size_t k = start; k < end; ++k) {
      append_line(out, ops[k].tag, ops[k].tag == '+' ? b[ops[k].line] : a[ops[k].line]);
    }
    p = end;
  }
  return out;
}

}  // namespace ulvane
