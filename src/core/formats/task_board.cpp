/*
 * Turns the text of tasks.md into a TaskBoard and back, and changes or queries the board in
 * between. parse_tasks walks the lines with a current section, and add_section_line makes each
 * line of Open or Done a task, a note of the task before it, or a plain line. render_tasks writes
 * the sections back through task_line. live_claim is the one test of a lease, shared by
 * expire_leases and task_json, so what is shown as claimed and what gets expired agree for the
 * same `now`. Time always comes in from the caller.
 */
#include "core/formats/task_board.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/formats/line_reader.hpp"

namespace ulvane {

namespace {


constexpr std::string_view kSep = " \xC2\xB7 ";  // space, U+00B7 MIDDLE DOT, space

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// "T-" and an unsigned 32-bit decimal number: digits only, at least one, an optional leading "+".
std::optional<std::uint32_t> read_board_task_id(std::string_view id) {
  if (!id.starts_with("T-")) return std::nullopt;
  id.remove_prefix(2);
  if (id.starts_with('+')) id.remove_prefix(1);
  if (id.empty()) return std::nullopt;
  for (char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // The value must fit 32 bits: "T-007" reads as 7, while "T-4294967296" is out of range and gives
  // none, so its line is not a task.
  std::uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
  if (ec != std::errc() || ptr != id.data() + id.size()) return std::nullopt;
  return value;
}

// Sorts one part of a task line into its field. A later priority, claim or done replaces an
// earlier one, and a part of no known form goes to `extra`, so it is written back after the known
// parts. A two-byte part can only be a priority or an extra; "p4" is an extra.
void read_part(Task& task, std::string_view part) {
  part = trim_white_space(part);
  if (part.empty()) return;
  if (part.size() == 2) {
    if (part == "p1" || part == "p2" || part == "p3") {
      task.priority = std::string(part);
    } else {
      task.extra.emplace_back(part);
    }
    return;
  }
  if (part.size() >= 9 && part.starts_with("claimed: ")) {
    std::string_view rest = part.substr(9);
    Claim claim;
    std::size_t cut = rest.find(" until ");
    // A claim without " until " gets an empty `until`, which parse_lease_time cannot read, so
    // live_claim treats it as lapsed.
    if (cut == std::string_view::npos) {
      claim.bot = std::string(trim_white_space(rest));
    } else {
      claim.bot = std::string(trim_white_space(rest.substr(0, cut)));
      claim.until = std::string(trim_white_space(rest.substr(cut + 7)));
    }
    task.claim = std::move(claim);
    return;
  }
  if (part.size() >= 4 && part.starts_with("done")) {
    task.done = std::string(part);
    return;
  }
  task.extra.emplace_back(part);
}

// "- [x] T-7 Tidy up · p1" gives checked, number 7 and title "Tidy up", and read_part then gets
// "p1". The box must stand at the very start of the line, so an indented checkbox is not a task
// and can become a note of the task above.
std::optional<Task> read_task_line(std::string_view line) {
  if (line.size() < 6) return std::nullopt;
  std::string_view box = line.substr(0, 6);
  bool checked = false;
  if (box == "- [x] " || box == "- [X] ") {
    checked = true;
  } else if (box != "- [ ] ") {
    return std::nullopt;
  }
  std::string_view rest = line.substr(6);
  std::size_t sep = rest.find(kSep);
  // With no separator `sep` is npos, and substr then takes the whole rest as the head. In the same
  // way a head without a space is all id, and the title stays empty.
  std::string_view head = trim_white_space(rest.substr(0, sep));
  std::size_t space = head.find(' ');
  std::string_view id = head.substr(0, space);
  std::optional<std::uint32_t> number = read_board_task_id(id);
  if (!number) return std::nullopt;
  Task task;
  task.number = *number;
  task.checked = checked;
  if (space != std::string_view::npos) task.title = std::string(trim_white_space(head.substr(space + 1)));
  while (sep != std::string_view::npos) {
    // `sep` is always relative to the current `rest`, so the text up to and including the
    // separator has to go before the next search.
    rest.remove_prefix(sep + kSep.size());
    sep = rest.find(kSep);
    read_part(task, rest.substr(0, sep));
  }
  return task;
}

void add_section_line(std::vector<BoardEntry>& entries, std::string_view line) {
  if (std::optional<Task> task = read_task_line(line)) {
    entries.emplace_back(std::move(*task));
    return;
  }
  bool indented = line.starts_with("  ") || line.starts_with('\t');
  // Notes attach only to a task that is the last entry. A blank line is stored as a plain line and
  // so ends the run of notes; indented text after it stays plain too.
  if (indented && !entries.empty()) {
    std::string_view note = trim_white_space(line);
    if (Task* prev = std::get_if<Task>(&entries.back()); prev != nullptr && !note.empty()) {
      prev->notes.emplace_back(note);
      return;
    }
  }
  entries.emplace_back(PlainLine{std::string(line)});
}

void render_entries(std::string& out, const std::vector<BoardEntry>& entries) {
  for (const BoardEntry& e : entries) {
    if (const Task* t = as_task(e)) {
      out += task_line(*t);
    } else {
      out += std::get<PlainLine>(e).text;
      out += '\n';
    }
  }
}

// Reads digits from the front of `s` and removes them only on success. It stops at `max_digits`,
// and what follows is left for the caller to judge. Callers ask for at most 9 digits, which fit an
// unsigned 32-bit value, so the conversion cannot overflow.
std::optional<unsigned> read_number(std::string_view& s, std::size_t min_digits, std::size_t max_digits) {
  std::size_t n = 0;
  while (n < s.size() && n < max_digits && s[n] >= '0' && s[n] <= '9') ++n;
  if (n < min_digits) return std::nullopt;
  unsigned value = 0;
  std::from_chars(s.data(), s.data() + n, value);
  s.remove_prefix(n);
  return value;
}

bool eat(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

// The width is a minimum: 7 gives "T-007" and 1234 gives "T-1234".
std::string task_id(std::uint32_t number) { return fmt::format("T-{:03}", number); }

Result<TaskBoard> parse_tasks(std::string_view text) {
  enum class Current { preamble, open, done, foreign };
  TaskBoard board;
  Current current = Current::preamble;
  bool open_seen = false;
  bool done_seen = false;
  LineReader reader(text);
  for (std::string_view line; reader.next(line);) {
    if (line.size() >= 3 && line.starts_with("## ")) {
      std::string name = ascii_lower(trim_white_space(line.substr(3)));
      // Only the first heading of each name opens its section, in either order and in any ASCII
      // case. The heading line itself is not stored, since render_tasks writes its own.
      if (name == "open" && !open_seen) {
        open_seen = true;
        current = Current::open;
        continue;
      }
      if (name == "done" && !done_seen) {
        done_seen = true;
        current = Current::done;
        continue;
      }
      // Any other level-two heading, a second "## Open" included, starts a foreign section. It
      // runs until the first Open or Done heading still to come, and its lines are kept in the
      // tail.
      board.tail.emplace_back(line);
      current = Current::foreign;
      continue;
    }
    switch (current) {
      case Current::preamble: board.preamble.emplace_back(line); break;
      case Current::foreign: board.tail.emplace_back(line); break;
      case Current::open: add_section_line(board.open, line); break;
      case Current::done: add_section_line(board.done, line); break;
    }
  }
  if (!open_seen || !done_seen) return fail(CoreError::invalid(std::string(kTasksSectionsError)));
  return board;
}

std::string task_line(const Task& task) {
  std::string out = task.checked ? "- [x] " : "- [ ] ";
  out += task_id(task.number);
  out += ' ';
  out += task.title;
  if (task.priority) {
    out += kSep;
    out += *task.priority;
  }
  if (task.claim) {
    out += kSep;
    out += "claimed: ";
    out += task.claim->bot;
    out += " until ";
    out += task.claim->until;
  }
  if (task.done) {
    out += kSep;
    out += *task.done;
  }
  for (const std::string& part : task.extra) {
    out += kSep;
    out += part;
  }
  out += '\n';
  for (const std::string& note : task.notes) {
    out += "  ";
    out += note;
    out += '\n';
  }
  return out;
}

std::string render_tasks(const TaskBoard& board) {
  std::string out;
  for (const std::string& line : board.preamble) {
    out += line;
    out += '\n';
  }
  out += "## Open\n";
  render_entries(out, board.open);
  out += "## Done\n";
  render_entries(out, board.done);
  for (const std::string& line : board.tail) {
    out += line;
    out += '\n';
  }
  return out;
}

std::optional<std::chrono::local_seconds> parse_lease_time(std::string_view s) {
  using namespace std::chrono;
  auto y = read_number(s, 1, 9);
  if (!y || !eat(s, '-')) return std::nullopt;
  auto mo = read_number(s, 1, 2);
  if (!mo || !eat(s, '-')) return std::nullopt;
  auto d = read_number(s, 1, 2);
  if (!d || !eat(s, ' ')) return std::nullopt;
  auto h = read_number(s, 1, 2);
  if (!h || !eat(s, ':')) return std::nullopt;
  auto mi = read_number(s, 1, 2);
  // The year is checked before the cast below because 32767 is the largest that std::chrono::year
  // can hold. Text left over after the minutes makes the whole time unreadable.
  if (!mi || !s.empty() || *h > 23 || *mi > 59 || *y > 32767) return std::nullopt;
  year_month_day date{year{static_cast<int>(*y)}, month{*mo}, day{*d}};
  // Catches what the digit counts let through, such as month 13 or 30 February.
  if (!date.ok()) return std::nullopt;
  return local_days{date} + hours{*h} + minutes{*mi};
}

std::optional<Claim> live_claim(const Task& task, LocalTime now) {
  if (!task.claim) return std::nullopt;
  std::optional<std::chrono::local_seconds> until = parse_lease_time(task.claim->until);
  // The end itself is already outside the lease: one that ends at 10:00 is live at 09:59:59 and
  // over at 10:00:00. An unreadable end counts as over.
  if (!until || !(*until > now)) return std::nullopt;
  return task.claim;
}

std::size_t expire_leases(TaskBoard& board, LocalTime now) {
  std::size_t removed = 0;
  for (BoardEntry& e : board.open) {
    Task* t = std::get_if<Task>(&e);
    if (t != nullptr && t->claim && !live_claim(*t, now)) {
      t->claim.reset();
      ++removed;
    }
  }
  return removed;
}

// The pointer goes into the board's own vectors, so adding or removing entries can leave it
// dangling.
const Task* find_task(const TaskBoard& board, std::uint32_t number) {
  for (const auto* section : {&board.open, &board.done}) {
    for (const BoardEntry& e : *section) {
      const Task* t = as_task(e);
      if (t != nullptr && t->number == number) return t;
    }
  }
  return nullptr;
}

// Priority, extra parts and earlier notes move along with the task. `done_text` should begin with
// "done", or read_part will file it under `extra` when the rendered text is next parsed.
std::optional<Task> complete_task(TaskBoard& board, std::uint32_t number, std::string_view done_text,
                                  std::string_view result) {
  auto it = std::find_if(board.open.begin(), board.open.end(), [&](const BoardEntry& e) {
    const Task* t = as_task(e);
    return t != nullptr && t->number == number;
  });
  if (it == board.open.end()) return std::nullopt;
  Task task = std::get<Task>(std::move(*it));
  board.open.erase(it);
  task.checked = true;
  task.claim.reset();
  task.done = std::string(done_text);
  if (!result.empty()) task.notes.push_back(fmt::format("result: {}", result));
  // Plain lines that lead the Done section stay above the new task. When Done holds no task yet,
  // the search ends at end() and the task goes after all of its lines.
  auto at = std::find_if(board.done.begin(), board.done.end(),
                         [](const BoardEntry& e) { return as_task(e) != nullptr; });
  board.done.insert(at, BoardEntry{task});
  return task;
}

std::optional<Json> task_json(const BoardEntry& entry, LocalTime now, std::string_view filter) {
  const Task* t = as_task(entry);
  if (t == nullptr) return std::nullopt;
  std::optional<Claim> claim = live_claim(*t, now);
  // A ticked box outranks a claim. A lapsed claim counts as no claim here, so its task is "open"
  // with null `claimed_by` and `lease_until`, even before expire_leases has removed it.
  std::string_view status = t->checked ? "done" : (claim ? "claimed" : "open");
  bool passes = filter == "all" || (filter == "open" && status != "done") || filter == status;
  if (!passes) return std::nullopt;
  Json out = Json::object();
  out["id"] = task_id(t->number);
  out["title"] = t->title;
  out["priority"] = t->priority ? Json(*t->priority) : Json(nullptr);
  out["status"] = status;
  out["claimed_by"] = claim ? Json(claim->bot) : Json(nullptr);
  out["lease_until"] = claim ? Json(claim->until) : Json(nullptr);
  out["done"] = t->done ? Json(*t->done) : Json(nullptr);
  out["notes"] = t->notes;
  return out;
}

Task clone_task(const Task& task) { return task; }

}  // namespace ulvane
