#include "core/formats/decisions.hpp"

#include "core/formats/line_reader.hpp"

namespace ulvane {

namespace {

constexpr std::string_view kEntryMark = "### D-";

std::uint32_t heading_number(std::string_view heading) {
  std::uint64_t n = 0;
  std::size_t digits = 0;
  for (char c : heading.substr(kEntryMark.size())) {
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > UINT32_MAX) return 0;
    ++digits;
  }
  return digits == 0 ? 0 : static_cast<std::uint32_t>(n);
}

}  // namespace

std::vector<DecisionEntry> parse_decisions(std::string_view text) {
  std::vector<DecisionEntry> out;
  LineReader reader(text);
  for (std::string_view line; reader.next(line);) {
    if (line.starts_with(kEntryMark)) {
      out.push_back(DecisionEntry{std::string(line), heading_number(line), {}});
    } else if (!out.empty()) {
      out.back().body.append(line).push_back('\n');
    }
  }
  return out;
}

}  // namespace ulvane
