// Cutting a range of lines out of a text for idrel_read: "lines" like "1-40" (1-based, inclusive).
// The slice reports what it cut so a bot knows that the hash it got covers more than it saw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.hpp"

namespace ulvane {

struct LineSlice {
  std::string text;   // the chosen lines joined by LF
  std::string label;  // "Lines 3-9 of 42" or "No lines in 50-60; the text has 42 lines"
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::uint64_t total = 0;
  bool partial = true;
};

// "3", "3-9", " 3 - 9 ", "+2-+5" read; anything else: invalid "lines must look like '1-40'.".
Result<std::pair<std::uint64_t, std::uint64_t>> parse_line_range(std::string_view text);

LineSlice slice_lines(std::string_view text, std::uint64_t from, std::uint64_t to);

}  // namespace ulvane
