// Semantic versions (major.minor.patch, optional pre-release, build metadata ignored) and their
// precedence: the update check installs only a version that comes after ours.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ulvane::update {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers; empty for a release
};

// Strict: digits without leading zeros, identifiers of [0-9A-Za-z-], nothing else around them.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: numbers first; a pre-release comes before its release; identifiers compare numerically
// when both are numbers, numbers before words, words by ASCII order; more identifiers win a tie.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace ulvane::update
