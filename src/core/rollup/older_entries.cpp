/*
 * Gathers dated log lines and inbox notes, leaves the newest alone within an age limit and a token
 * budget, and bundles the rest by source and month. group_older_entries runs the whole path: the
 * engine's clock gives today, older_candidates reads the entries, group_entries sorts and buckets
 * them, and next_compress_group drops a bucket that would save too little, measured with
 * fallback_summary. Nothing is kept between calls, so the day matters as well as the text: the
 * same files can give other groups, and another groups_fingerprint, tomorrow.
 */
#include "core/rollup/older_entries.hpp"

#include <map>
#include <tuple>

#include <fmt/format.h>

#include "core/base/clock.hpp"
#include "core/base/text.hpp"
#include "core/formats/inbox.hpp"
#include "core/formats/library_layout.hpp"
#include "core/formats/line_reader.hpp"
#include "core/formats/sort_orders.hpp"
#include "core/library/engine.hpp"
#include "core/library/pending_writes.hpp"
#include "core/ops/dates.hpp"
#include "core/packs/idrel_model.hpp"

namespace ulvane {

namespace {

namespace chr = std::chrono;

// The field separator of a log line: a middle dot with a space on each side, 4 bytes in UTF-8.
constexpr std::string_view kDot = " \xC2\xB7 ";
constexpr std::size_t kFallbackItems = 6;
constexpr std::size_t kItemWords = 14;
// Characters a roll-up must save, beyond the length of its fallback summary, to be worth making.
constexpr std::size_t kMinSaving = 140;

// English names, whatever the process locale: labels are stored in summary.md.
constexpr std::string_view kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Takes digits only, no sign or space. There is no overflow check, so pass short pieces; the
// callers here pass two or four characters.
std::optional<unsigned> digits(std::string_view s) {
  unsigned n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

// "YYYY-MM-DD" exactly, a real calendar day.
std::optional<chr::year_month_day> parse_day(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto y = digits(s.substr(0, 4));
  auto m = digits(s.substr(5, 2));
  auto d = digits(s.substr(8, 2));
  if (!y || !m || !d) return std::nullopt;
  chr::year_month_day ymd{chr::year(static_cast<int>(*y)), chr::month(*m), chr::day(*d)};
  // Refuses days that fit the pattern but not the calendar, such as 2026-02-30.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// The date in the first 10 bytes of a field; anything after them (a time) is ignored. A multi-byte
// character across the 10th byte is no date.
std::optional<chr::year_month_day> leading_date(std::string_view field) {
  if (field.size() < 10) return std::nullopt;
  if (field.size() > 10 && (static_cast<unsigned char>(field[10]) & 0xC0) == 0x80) return std::nullopt;
  return parse_day(field.substr(0, 10));
}

// Zero-padded, so text order is calendar order; group_entries relies on this for its map keys.
std::string month_of(chr::year_month_day d) {
  return fmt::format("{:04}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()));
}

}  // namespace

std::string day_text(chr::year_month_day d) {
  return fmt::format("{}-{:02}", month_of(d), static_cast<unsigned>(d.day()));
}

namespace {

// Characters of the line / 4, rounded up, plus 1.
std::uint64_t entry_tokens(const CompressEntry& e) { return (char_count(e.line) + 3) / 4 + 1; }

// Reads lines of the form "- date · bot · kind · text". Lines of another form or without a
// readable date are passed over, so they never reach a group.
void read_log_entries(const Engine& engine, const PendingWrites& pending, std::string_view id,
                      std::vector<CompressEntry>& out) {
  for (const std::string& name : list_log_files(engine, pending, id)) {
    const std::string path = idrel_file_path(id, name);
    const std::optional<std::string> text = read_pending(pending, engine, path);
    if (!text) continue;
    LineReader reader(*text);
    for (std::string_view line; reader.next(line);) {
      if (line.size() < 2 || !line.starts_with("- ")) continue;
      std::string_view rest = line.substr(2);
      std::string_view pieces[4];
      std::size_t n = 0;
      // Splits at the first three separators only, so the text may hold more of them: "-
      // 2026-01-05 · ann · note · a · b" gives the text "a · b".
      while (n < 3) {
        const std::size_t at = rest.find(kDot);
        if (at == std::string_view::npos) break;
        pieces[n++] = rest.substr(0, at);
        rest.remove_prefix(at + kDot.size());
      }
      if (n != 3) continue;
      pieces[3] = rest;
      const auto date = leading_date(pieces[0]);
      if (!date) continue;
      out.push_back(CompressEntry{path, std::string(line), std::string(pieces[1]), std::string(pieces[2]),
                                  std::string(pieces[3]), *date, EntrySource::Log});
    }
  }
}

void read_inbox_entries(const Engine& engine, const PendingWrites& pending, std::string_view id,
                        std::vector<CompressEntry>& out) {
  const std::string path = inbox_path(id);
  const std::optional<std::string> text = read_pending(pending, engine, path);
  if (!text) return;
  for (InboxEntry& item : inbox_items(*text)) {
    if (item.kind != "note") continue;
    const auto date = leading_date(item.date);
    if (!date) continue;
    // Notes carry no kind; fallback_summary lists kinds for Log groups only, so the empty one
    // never shows.
    out.push_back(CompressEntry{path, std::move(item.line), std::move(item.bot), std::string(), std::move(item.text),
                                *date, EntrySource::Inbox});
  }
}

// Makes the group of one bucket, or none when it has fewer than two entries or saves too little.
std::optional<CompressGroup> next_compress_group(EntrySource source, const std::string& month,
                                                 std::vector<CompressEntry> entries) {
  if (entries.size() < 2) return std::nullopt;
  // Must come before fallback_summary, which shows the first distinct items in this order;
  // groups_fingerprint depends on it too.
  sort_group_entries(entries);
  CompressGroup g;
  g.source = source;
  g.id = fmt::format("{}-{}", entry_source_word(source), month);
  g.label = fmt::format("{}, {}", source == EntrySource::Log ? "Log" : "Inbox notes", month_label(month));
  g.entries = std::move(entries);
  std::uint64_t total = 0;
  for (const CompressEntry& e : g.entries) total += char_count(e.line) + 1;
  // Two lines of 100 characters count 202 with their line ends, so a summary of 61 passes (61 +
  // 140 = 201) and one of 62 does not.
  if (char_count(fallback_summary(g)) + kMinSaving >= total) return std::nullopt;
  return g;
}

}  // namespace

std::string_view entry_source_word(EntrySource source) { return source == EntrySource::Log ? "log" : "inbox"; }

std::string month_label(std::string_view month) {
  // A first day is added so that parse_day can check the month: "2026-13" fails and comes back
  // unchanged.
  const std::string first = fmt::format("{}-01", month);
  const auto d = parse_day(first);
  if (!d) return std::string(month);
  return fmt::format("{} {:04}", kMonthNames[static_cast<unsigned>(d->month()) - 1], static_cast<int>(d->year()));
}

std::vector<CompressEntry> older_candidates(const Engine& engine, const PendingWrites& pending, std::string_view id) {
  std::vector<CompressEntry> out;
  read_log_entries(engine, pending, id, out);
  read_inbox_entries(engine, pending, id, out);
  return out;
}

std::vector<CompressGroup> group_entries(std::vector<CompressEntry> entries, chr::year_month_day today,
                                         std::int64_t older_than_days, std::uint64_t budget_tokens) {
  // Counted in days, not months: 2026-03-10 less 30 days is 2026-02-08. The test below is strict,
  // so an entry of the cutoff day itself is not yet too old.
  const chr::year_month_day cutoff{chr::sys_days(today) - chr::days(older_than_days)};
  // The budget goes to entries in this order, so without the sort older lines could use it up
  // before newer ones.
  sort_entries_newest_first(entries);
  // The key's order is the order of the result: source first (0 Log, 1 Inbox), then month.
  std::map<std::tuple<int, std::string>, std::vector<CompressEntry>> buckets;
  std::uint64_t kept = 0;
  bool spent = false;
  for (CompressEntry& e : entries) {
    // Once the budget is spent, every remaining entry is bucketed, even one newer than the cutoff.
    if (e.date < cutoff || spent) {
      const int source = e.source == EntrySource::Log ? 0 : 1;
      buckets[{source, month_of(e.date)}].push_back(std::move(e));
      continue;
    }
    kept += entry_tokens(e);
    // The entry that crosses the budget is still kept. With a budget of 10 and entries of 6 tokens
    // each, the first two stay (6, then 12) and the third is bucketed.
    if (kept > budget_tokens) spent = true;
  }
  std::vector<CompressGroup> groups;
  for (auto& [key, bucket] : buckets) {
    const EntrySource source = std::get<0>(key) == 0 ? EntrySource::Log : EntrySource::Inbox;
    // A bucket that gives no group is dropped here, so its entries appear nowhere in the result.
    if (auto g = next_compress_group(source, std::get<1>(key), std::move(bucket))) groups.push_back(std::move(*g));
  }
  return groups;
}

std::vector<CompressGroup> group_older_entries(const Engine& engine, const PendingWrites& pending,
                                               std::string_view id, std::int64_t older_than_days,
                                               std::uint64_t budget_tokens) {
  // Today is the local calendar day, so the cutoff moves at local midnight.
  const LocalFields now = local_fields(read_clock(engine));
  const chr::year_month_day today{chr::year(now.year), chr::month(now.month), chr::day(now.day)};
  return group_entries(older_candidates(engine, pending, id), today, older_than_days, budget_tokens);
}

// Order counts as well as content: the same lines in another order give another value, so pass the
// groups as group_entries returns them.
std::string groups_fingerprint(const std::vector<CompressGroup>& groups) {
  std::string bytes;
  for (const CompressGroup& g : groups) {
    bytes += g.id;
    for (const CompressEntry& e : g.entries) {
      bytes += '\n';
      bytes += e.line;
    }
  }
  return sha256_hex(bytes).substr(0, 12);
}

std::string fallback_summary(const CompressGroup& group) {
  const std::size_t n = group.entries.size();
  // Bots and kinds are listed in order of first appearance, as views into the group's entries,
  // which must not change while they are in use.
  std::vector<std::string_view> bots;
  std::vector<std::pair<std::string_view, std::size_t>> kinds;
  for (const CompressEntry& e : group.entries) {
    if (!e.bot.empty() && std::find(bots.begin(), bots.end(), e.bot) == bots.end()) bots.push_back(e.bot);
    auto it = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == e.kind; });
    if (it == kinds.end()) {
      kinds.emplace_back(e.kind, 1);
    } else {
      ++it->second;
    }
  }
  std::string bots_text;
  for (std::string_view b : bots) bots_text += fmt::format("{}{}", bots_text.empty() ? "" : ", ", b);
  if (bots_text.empty()) bots_text = "unknown";
  std::string out = fmt::format("{} entries by {}", n, bots_text);
  if (group.source == EntrySource::Log) {
    std::string kinds_text;
    for (const auto& [kind, count] : kinds) kinds_text += fmt::format("{}{} {}", kinds_text.empty() ? "" : ", ", kind, count);
    out += fmt::format(" ({})", kinds_text);
  }
  out += '.';

  std::vector<std::string> items;
  std::vector<SimilarityText> seen;
  for (const CompressEntry& e : group.entries) {
    const std::string text = one_line(e.text);
    std::string words = first_words(text, kItemWords);
    // Fewer bytes than the text means it was cut, and only then is the ellipsis added.
    std::string item = words.size() < text.size() ? fmt::format("{}\u2026", words) : std::move(words);
    // Compares the shortened items, not the full texts, so entries that differ only after the cut
    // count as one.
    SimilarityText s = similarity_text(item);
    bool duplicate = false;
    for (const SimilarityText& k : seen) {
      if (texts_similar(k, s, 0.9)) {
        duplicate = true;
        break;
      }
    }
    if (duplicate) continue;
    seen.push_back(std::move(s));
    items.push_back(std::move(item));
  }
  const std::size_t shown = std::min(items.size(), kFallbackItems);
  for (std::size_t i = 0; i < shown; ++i) out += fmt::format("\n- {}", items[i]);
  // Counts entries, not distinct items, so merged duplicates are included: 10 entries with 8
  // distinct items show 6 and "4 more".
  if (shown < n) out += fmt::format("\n- and {} more (Expand shows every line).", n - shown);
  return out;
}

std::uint64_t total_entries(const std::vector<CompressGroup>& groups) {
  std::uint64_t n = 0;
  for (const CompressGroup& g : groups) n += g.entries.size();
  return n;
}

std::string group_ids_text(const std::vector<CompressGroup>& groups) {
  std::string out;
  for (const CompressGroup& g : groups) out += fmt::format("{}{}", out.empty() ? "" : ", ", g.id);
  return out;
}

}  // namespace ulvane
