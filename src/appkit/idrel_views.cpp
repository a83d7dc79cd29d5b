/*
 * Builds the UI's views by calling the Library, picking fields out of its replies and reshaping
 * them. The card view joins three replies by Idrel id; the other views read the idrel argument
 * first, then fetch one file or list the files and read the matching ones singly. Each call
 * blocks, so the log and workflow views cost one listing plus one read per matching file. A failed
 * listing or read discards what was gathered so far.
 */
#include "appkit/idrel_views.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "appkit/app_args.hpp"
#include "appkit/op_helpers.hpp"
#include "core/access/idrel_styles.hpp"
#include "core/packs/workflows.hpp"

namespace ulvane {

namespace {

// Stands in when the styles call failed or its default is not a string.
constexpr std::string_view kDefaultStyle = "classic";

// Unsigned is tested first because a value above the signed 64-bit range would not survive the
// conversion to int64_t. Fractions and negative numbers are no counts.
bool is_count(const Json* v) {
  return v && (v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0));
}

Json count_or(const Json* v, Json absent) { return is_count(v) ? *v : std::move(absent); }

// `reply` of a call that may fail silently: the empty object in its place.
Json or_empty(AppAnswer reply) { return reply ? std::move(*reply) : Json::object(); }

// Keeps every member of the entry and adds or overwrites five. The pointers reach into styles and
// pending, which must outlive the call.
Json card(const Json& entry, const Json& styles, const Json& pending, const std::string& default_style) {
  const std::string id = text_member(entry, "id");
  const Json* own = nullptr;
  if (const Json* by_idrel = json_member(styles, "idrels")) own = json_member(*by_idrel, id);
  // An override that is not text is treated as none, so the card shows the default style.
  if (own && !own->is_string()) own = nullptr;
  const Json* seeds = json_member(styles, "seeds");
  const Json* waiting = nullptr;
  if (const Json* by_idrel = json_member(pending, "idrels")) waiting = json_member(*by_idrel, id);
  Json out = entry;
  out["style"] = own ? *own : Json(default_style);
  // Null tells the UI that the style above is the default and not this Idrel's own choice.
  out["style_override"] = own ? *own : Json(nullptr);
  // An unknown seed is null, while unknown amounts of waiting work below are 0.
  out["seed"] = count_or(seeds ? json_member(*seeds, id) : nullptr, nullptr);
  out["rules_pending"] = count_or(waiting ? json_member(*waiting, "rules") : nullptr, 0);
  out["inbox"] = count_or(waiting ? json_member(*waiting, "inbox") : nullptr, 0);
  return out;
}

// The `path` of every listed file, in the reply's order ("" for one without a text path).
std::vector<std::string> listed_paths(const Json& files_reply) {
  std::vector<std::string> paths;
  const Json* files = json_member(files_reply, "files");
  if (!files || !files->is_array()) return paths;
  for (const Json& f : *files) paths.push_back(text_member(f, "path"));
  return paths;
}

// The text of one Idrel file, or the read's error text.
std::expected<std::string, std::string> read_idrel_file(AppCore& core, const std::string& idrel, std::string_view path) {
  auto reply = app_call(core, "idrel_read", Json{{"idrel", idrel}, {"path", path}});
  if (!reply) return std::unexpected(std::move(reply.error()));
  return text_member(*reply, "content");
}

// Four bytes of "log/", seven of month and three of ".md" make 14, as in "log/2024-05.md". The
// seven bytes themselves are not checked; log_view relies on the length when it cuts the month
// out.
bool is_month_file(std::string_view path) {
  return path.size() == 14 && path.starts_with("log/") && path.ends_with(".md");
}

}  // namespace

Json log_entries(std::string_view text) {
  constexpr std::string_view kItem = "- ";
  Json entries = Json::array();
  for (std::string_view line : split_lf_lines(text)) {
    // Headings, blank lines and indented items make no entry.
    if (!line.starts_with(kItem)) continue;
    std::string_view rest = line;
    while (rest.starts_with(kItem)) rest.remove_prefix(kItem.size());
    // "- - 10:00 · bot · note · a · b" gives when "10:00", bot "bot", kind "note" and text "a ·
    // b", since the fourth field keeps later separators. "- hello" gives when "hello", null for
    // bot and kind, and text "- hello", marker included.
    const std::vector<std::string_view> parts = split_dot_fields(rest, 4);
    auto part = [&](std::size_t i) { return i < parts.size() ? Json(std::string(parts[i])) : Json(nullptr); };
    entries.push_back(Json{{"when", std::string(parts[0])},
                           {"bot", part(1)},
                           {"kind", part(2)},
                           {"text", parts.size() == 4 ? std::string(parts[3]) : std::string(line)}});
  }
  return entries;
}

AppAnswer idrels_view(AppCore& core) {
  auto list = app_call(core, "idrel_list", Json{{"status", "active"}});
  if (!list) return list;
  // From here on a failure only costs detail: with an empty object the cards get the default
  // style, a null seed and zero counts.
  const Json styles = or_empty(app_admin(core, "styles", Json::object()));
  const Json* default_member = json_member(styles, "default");
  const std::string default_style =
      default_member && default_member->is_string() ? default_member->get<std::string>() : std::string(kDefaultStyle);
  const Json pending = or_empty(app_admin(core, "pending", Json::object()));

  std::vector<Json> cards;
  if (const Json* idrels = json_member(*list, "idrels"); idrels && idrels->is_array()) {
    for (const Json& entry : *idrels) {
      if (entry.is_object()) cards.push_back(card(entry, styles, pending, default_style));
    }
  }
  // Greatest updated text first, compared as bytes, so the order follows time only if the stamps
  // sort that way as text. Equal stamps keep the Library's order.
  std::stable_sort(cards.begin(), cards.end(), [](const Json& a, const Json& b) {
    return text_member(a, "updated") > text_member(b, "updated");
  });
  Json names = Json::array();
  for (std::string_view name : kStyleNames) names.push_back(name);
  return Json{{"idrels", std::move(cards)},
              {"default_style", default_style},
              {"styles", std::move(names)},
              {"rules_pending", count_or(json_member(pending, "rules"), 0)}};
}

AppAnswer decisions_view(AppCore& core, const Json& args) {
  auto idrel = required_str_arg(args, "idrel");
  if (!idrel) return std::unexpected(std::move(idrel.error()));
  auto text = read_idrel_file(core, *idrel, "decisions.md");
  if (!text) return std::unexpected(std::move(text.error()));
  return Json{{"idrel", *idrel}, {"decisions", decision_entries(*text)}};
}

AppAnswer log_view(AppCore& core, const Json& args) {
  auto idrel = required_str_arg(args, "idrel");
  if (!idrel) return std::unexpected(std::move(idrel.error()));
  auto files = app_admin(core, "files", Json{{"idrel", *idrel}});
  if (!files) return files;
  std::vector<Json> months;
  for (const std::string& path : listed_paths(*files)) {
    // A listed file without a text path arrives as "" and is dropped here too.
    if (!is_month_file(path)) continue;
    auto text = read_idrel_file(core, *idrel, path);
    if (!text) return std::unexpected(std::move(text.error()));
    // Skips the four bytes of "log/": "log/2024-05.md" gives "2024-05".
    months.push_back(Json{{"month", path.substr(4, 7)}, {"path", path}, {"lines", log_entries(*text)}});
  }
  // get_ref needs a string month in every element, which the loop above guarantees. Months written
  // as year then month sort newest first.
  std::stable_sort(months.begin(), months.end(), [](const Json& a, const Json& b) {
    return a["month"].get_ref<const std::string&>() > b["month"].get_ref<const std::string&>();
  });
  return Json{{"idrel", *idrel}, {"months", std::move(months)}};
}

AppAnswer workflows_view(AppCore& core, const Json& args) {
  auto idrel = required_str_arg(args, "idrel");
  if (!idrel) return std::unexpected(std::move(idrel.error()));
  auto files = app_admin(core, "files", Json{{"idrel", *idrel}});
  if (!files) return files;
  Json workflows = Json::array();
  // No sorting here, so the workflows keep the order of the file list.
  for (const std::string& path : listed_paths(*files)) {
    if (!path.starts_with("workflows/")) continue;
    auto text = read_idrel_file(core, *idrel, path);
    if (!text) return std::unexpected(std::move(text.error()));
    // The path goes along with the text, and the parsed parts are copied into the view unchanged.
    const WorkflowDoc doc = parse_workflow(path, *text);
    workflows.push_back(Json{{"path", path},
                             {"title", doc.title},
                             {"triggers", doc.triggers},
                             {"steps", doc.steps},
                             {"gotchas", doc.gotchas}});
  }
  return Json{{"idrel", *idrel}, {"workflows", std::move(workflows)}};
}

}  // namespace ulvane
