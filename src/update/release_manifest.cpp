/*
 * Reads a release manifest and decides whether it offers something newer for a given platform.
 * read_release_manifest has three outcomes: an error text, an empty optional when the offer is not
 * newer, or a filled UpdateInfo. Versions are compared before the platform entry is looked up, so
 * a manifest that is not newer gives no error even if that entry is missing or malformed. The url
 * and signature are passed on as text, tested only for being present and not empty.
 */
#include "update/release_manifest.hpp"

#include "core/base/json_text.hpp"
#include "update/semver.hpp"

namespace ulvane::update {

namespace {

// Also false when the range runs past the end, so it can be called before the length is known. num
// has no such test and relies on this one having passed.
bool digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return false;
  for (size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

int num(std::string_view s, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// A value of another type counts as absent: "notes": 5 gives no notes.
std::optional<std::string> optional_text(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Chosen when the program is built, so a 32-bit build on a 64-bit machine still names the 32-bit
// platform.
std::string this_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

// Returns the first ten characters once the whole text has proved valid. The offset is checked but
// not applied: 23:30 at -05:00 keeps its own day, though it is already the next day in UTC.
std::optional<std::string> rfc3339_date(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+hh:mm|-hh:mm)
  if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2)) return std::nullopt;
  const int year = num(s, 0, 4), month = num(s, 5, 2), day = num(s, 8, 2);
  // Second 60 is allowed for leap seconds.
  if (month < 1 || month > 12 || num(s, 11, 2) > 23 || num(s, 14, 2) > 59 || num(s, 17, 2) > 60) return std::nullopt;
  // February has 29 here, and the leap rule then refuses that day in other years: 2000 passes,
  // 1900 does not.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) return std::nullopt;
  // Index 19 is just past the seconds. A point needs at least one digit after it; what remains is
  // the zone.
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return std::nullopt;
  }
  std::string_view zone = s.substr(i);
  if (zone == "Z" || zone == "z") return std::string(s.substr(0, 10));
  // The size is tested first so that the indexes into `zone` are in range.
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2) || zone[3] != ':' ||
      !digits(zone, 4, 2) || num(zone, 1, 2) > 23 || num(zone, 4, 2) > 59)
    return std::nullopt;
  return std::string(s.substr(0, 10));
}

std::expected<std::optional<UpdateInfo>, std::string> read_release_manifest(std::string_view body,
                                                                            std::string_view current,
                                                                            std::string_view platform) {
  auto parsed = parse_json(body);
  if (!parsed) return std::unexpected("the release manifest is not valid JSON: " + parsed.error());
  const Json& m = *parsed;
  if (!m.is_object()) return std::unexpected("the release manifest is not a JSON object");
  const auto version = optional_text(m, "version");
  if (!version) return std::unexpected("the release manifest has no version");
  const auto offered = parse_semver(*version);
  if (!offered) return std::unexpected("the release manifest's version '" + *version + "' is not a semantic version");
  const auto ours = parse_semver(current);
  // Equal versions are no update either. If `current` cannot be parsed the comparison is skipped,
  // and any valid offered version counts as newer.
  if (ours && compare_precedence(*offered, *ours) != std::strong_ordering::greater) return std::nullopt;

  const auto platforms = m.find("platforms");
  // Points into `parsed`, which lives until the function returns. It stays null when "platforms"
  // is missing, is not an object or lacks the key, and all three give the same error.
  const Json* entry = nullptr;
  if (platforms != m.end() && platforms->is_object()) {
    const auto it = platforms->find(std::string(platform));
    if (it != platforms->end()) entry = &*it;
  }
  if (entry == nullptr)
    return std::unexpected("platform " + std::string(platform) + " not found in the release manifest");
  if (!entry->is_object()) return std::unexpected("the release manifest's entry for " + std::string(platform) + " is not an object");
  UpdateInfo info;
  info.version = *version;
  info.notes = optional_text(m, "notes");
  // An invalid date only leaves the field empty; it does not spoil the update.
  if (const auto pub = optional_text(m, "pub_date")) info.date = rfc3339_date(*pub);
  const auto url = optional_text(*entry, "url");
  const auto signature = optional_text(*entry, "signature");
  if (!url || url->empty()) return std::unexpected("the release manifest's entry for " + std::string(platform) + " has no url");
  if (!signature || signature->empty())
    return std::unexpected("the release manifest's entry for " + std::string(platform) + " has no signature");
  info.url = *url;
  info.signature = *signature;
  return info;
}

}  // namespace ulvane::update
