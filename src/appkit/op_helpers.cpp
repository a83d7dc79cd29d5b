/*
 * Holds the text splitting and argument checks that the operations build on. decision_entries cuts
 * a file into lines, opens an entry at each heading and fills it from the labelled lines below,
 * while idrel_op checks the idrel before it passes a command on. The splitters return views into
 * their input, so that text must outlive the parts.
 */
#include "appkit/op_helpers.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "appkit/library_calls.hpp"

namespace ulvane {

std::expected<std::string, std::string> required_str_arg(const Json& args, std::string_view key) {
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  return std::unexpected(fmt::format("'{}' is missing.", key));
}

std::string error_text(CoreError error) { return core_error_display(error); }

namespace {

constexpr std::string_view kHeading = "### ";
constexpr std::string_view kSeparator = " \xC2\xB7 ";  // " · "

}  // namespace

std::vector<std::string_view> split_dot_fields(std::string_view text, std::size_t max_parts) {
  std::vector<std::string_view> parts;
  // Leaves room for the remainder: with max_parts 3, "a · b · c · d" gives "a", "b" and "c · d".
  while (parts.size() + 1 < max_parts) {
    const auto at = text.find(kSeparator);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + kSeparator.size());
  }
  parts.push_back(text);
  return parts;
}

std::vector<std::string_view> split_lf_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // A closing LF adds no empty line: "a\n" is one line, "a\n\n" is "a" and "". A CR at the very
  // end, with no LF after it, stays in the line.
  while (!text.empty()) {
    const auto lf = text.find('\n');
    if (lf == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(lf + 1);
  }
  return lines;
}

namespace {

Json heading_entry(std::string_view rest) {
  const std::vector<std::string_view> parts = split_dot_fields(rest, 3);
  auto part = [&](std::size_t i) { return i < parts.size() ? Json(std::string(parts[i])) : Json(nullptr); };
  // Every key but supersedes is set up front, so readers find it even when its line is absent. A
  // heading of just "### D7" gives id "D7" and null for date and title.
  Json entry = Json::object();
  entry["id"] = std::string(parts[0]);
  entry["date"] = part(1);
  entry["title"] = part(2);
  entry["decision"] = "";
  entry["why"] = "";
  entry["by"] = "";
  entry["superseded_by"] = nullptr;
  return entry;
}

struct Field {
  std::string_view prefix;
  const char* key;
};

// "Superseded by: " and "Supersedes: " share no prefix with each other or the rest, so order is free.
constexpr Field kFields[] = {{"Decision: ", "decision"},
                             {"Why: ", "why"},
                             {"By: ", "by"},
                             {"Superseded by: ", "superseded_by"},
                             {"Supersedes: ", "supersedes"}};

}  // namespace

Json decision_entries(std::string_view text) {
  std::vector<Json> entries;
  for (std::string_view line : split_lf_lines(text)) {
    if (line.starts_with(kHeading)) {
      entries.push_back(heading_entry(line.substr(kHeading.size())));
      continue;
    }
    // Labelled lines before the first heading belong to no entry.
    if (entries.empty()) continue;
    for (const Field& f : kFields) {
      if (line.starts_with(f.prefix)) {
        // A repeated label overwrites the earlier value, and only the labelled line itself is
        // taken, not lines that continue it.
        entries.back()[f.key] = std::string(line.substr(f.prefix.size()));
        break;
      }
    }
  }
  Json list = Json::array();
  // Entries were gathered in file order; reversing puts the last one written in the file first.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) list.push_back(std::move(*it));
  return list;
}

std::expected<Json, std::string> idrel_op(AppCore& core, std::string_view command, const Json& args) {
  // Arguments that are not an object become an empty one here, but the idrel check then refuses
  // them, so no call is made.
  Json copy = args.is_object() ? args : Json::object();
  auto idrel = required_str_arg(args, "idrel");
  if (!idrel) return std::unexpected(std::move(idrel.error()));
  copy["idrel"] = std::move(*idrel);
  return app_admin(core, command, std::move(copy));
}

}  // namespace ulvane
