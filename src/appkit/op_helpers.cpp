#include "appkit/op_helpers.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/access/backend.hpp"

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

// Lines at each LF; a CR right before the LF goes with it, a last line without LF is kept whole.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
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

Json heading_entry(std::string_view rest) {
  Json entry = Json::object();
  Json date = nullptr;
  Json title = nullptr;
  const auto first = rest.find(kSeparator);
  if (first == std::string_view::npos) {
    entry["id"] = std::string(rest);
  } else {
    entry["id"] = std::string(rest.substr(0, first));
    std::string_view after = rest.substr(first + kSeparator.size());
    const auto second = after.find(kSeparator);
    if (second == std::string_view::npos) {
      date = std::string(after);
    } else {
      date = std::string(after.substr(0, second));
      title = std::string(after.substr(second + kSeparator.size()));
    }
  }
  entry["date"] = std::move(date);
  entry["title"] = std::move(title);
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
  for (std::string_view line : split_lines(text)) {
    if (line.starts_with(kHeading)) {
      entries.push_back(heading_entry(line.substr(kHeading.size())));
      continue;
    }
    if (entries.empty()) continue;
    for (const Field& f : kFields) {
      if (line.starts_with(f.prefix)) {
        entries.back()[f.key] = std::string(line.substr(f.prefix.size()));
        break;
      }
    }
  }
  Json list = Json::array();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) list.push_back(std::move(*it));
  return list;
}

std::expected<Json, std::string> idrel_op(Backend& backend, const Caller& caller, std::string_view command,
                                          const Json& args) {
  Json copy = args.is_object() ? args : Json::object();
  auto idrel = required_str_arg(args, "idrel");
  if (!idrel) return std::unexpected(std::move(idrel.error()));
  copy["idrel"] = std::move(*idrel);
  auto answer = backend.route_admin(command, std::move(copy), caller);
  if (!answer) return std::unexpected(error_text(std::move(answer.error())));
  return std::move(*answer);
}

}  // namespace ulvane
