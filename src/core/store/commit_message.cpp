/*
 * Formats one batch of writes as text that is also read back: commit_trailer looks for the "<key>:
 * " line starts, and the roll-up search for words inside the message, so labels and separators are
 * a format to keep.
 */
#include "core/store/commit_message.hpp"

#include <fmt/format.h>

#include "core/base/text.hpp"

namespace ulvane {

namespace {

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

}  // namespace

std::string commit_message(const CommitWrites& w) {
  // The bot name comes from outside: folded to one line it can neither break the subject nor forge
  // a trailer.
  const std::string bot = one_line(w.bot);
  // A dash keeps the subject and the trailer in shape when there is no Idrel.
  const std::string idrel = w.idrel ? *w.idrel : "-";
  std::string out;
  if (w.lines.size() == 1) {
    std::string_view line = w.lines.front();
    // Only the first ": " splits, so later colons stay: "idrel_compress: R-1a2b: rolled up" for
    // Idrel x becomes "idrel_compress x: R-1a2b: rolled up".
    const std::size_t sep = line.find(": ");
    std::string_view what = sep == std::string_view::npos ? std::string_view() : line.substr(sep + 2);
    out += fmt::format("{} {}: {}\n\n", w.tools.empty() ? "" : w.tools.front(), idrel, what);
  } else {
    out += fmt::format("{} {}: {} writes by {}\n\n", join(w.tools, "+"), idrel, w.lines.size(), bot);
    for (const std::string& line : w.lines) out += fmt::format("- {}\n", line);
    out += '\n';
  }
  out += fmt::format("Bot: {}\n", bot);
  out += fmt::format("Idrel: {}\n", idrel);
  out += fmt::format("Tool: {}\n", join(w.tools, ", "));
  out += fmt::format("Paths: {}\n", join(w.paths, ", "));
  out += fmt::format("Undo-Ids: {}\n", join(w.undo_ids, ", "));
  return out;
}

}  // namespace ulvane
