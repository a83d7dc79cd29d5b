/*
 * Reads and edits the Library's style settings as one JSON object. An update reads that object,
 * checks the style word, resolves the Idrel if one is named, changes the object in memory and
 * writes it back whole with a single call at the end. Every early return comes before that write,
 * so a refused style or an unknown Idrel leaves the stored settings as they were.
 */
#include "core/access/idrel_styles.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/access/admin_command.hpp"
#include "core/access/state_json.hpp"
#include "core/base/ascii_case.hpp"
#include "core/base/text.hpp"
#include "core/formats/library_layout.hpp"
#include "core/library/engine.hpp"
#include "core/library/idrel_lookup.hpp"

namespace ulvane {

namespace {

constexpr std::string_view kDefaultWord = "default";

bool is_style_name(std::string_view style) {
  return std::find(kStyleNames.begin(), kStyleNames.end(), style) != kStyleNames.end();
}

Status check_style(const std::string& style, bool for_one_idrel) {
  if (style == kDefaultWord) {
    if (for_one_idrel) return {};
    return fail(CoreError::invalid("The global default must be a style, not 'default'."));
  }
  if (is_style_name(style)) return {};
  return fail(CoreError::invalid(
      fmt::format("Unknown style '{}'. Styles: {}.", style, fmt::join(kStyleNames, ", "))));
}

// The member `key` as an object: added when missing, replaced when it holds anything else.
Json& object_member(Json& styles, const char* key) {
  // Indexing a missing key adds a null, which is no object either, so the missing and the
  // wrong-kind case share the next line.
  Json& member = styles[key];
  if (!member.is_object()) member = Json::object();
  return member;
}

// Json keeps signed and unsigned integers apart, so both forms are tested: 7 passes in either,
// while -1 and 7.0 do not.
bool is_seed(const Json& seed) {
  return seed.is_number_unsigned() || (seed.is_number_integer() && seed.get<std::int64_t>() >= 0);
}

}  // namespace

Json idrel_styles(const Engine& engine) { return read_state_json(engine, kStylesJson); }

Result<Json> set_idrel_style(Engine& engine, const Json& args) {
  auto raw_style = required_str(args, "style");
  if (!raw_style) return fail(raw_style.error());
  const std::string style = ascii_lower(trim_white_space(*raw_style));
  auto styles = read_state_json_for_update(engine, kStylesJson);
  if (!styles) return fail(styles.error());
  const auto idrel = args.find("idrel");
  // A missing, non-text or blank `idrel` selects the global default, so {"idrel": "  "} changes
  // `default`.
  const bool for_one_idrel =
      idrel != args.end() && idrel->is_string() && !trim_white_space(idrel->get_ref<const std::string&>()).empty();
  if (auto ok = check_style(style, for_one_idrel); !ok) return fail(ok.error());

  if (for_one_idrel) {
    auto resolved = resolve_idrel(engine, idrel->get_ref<const std::string&>());
    if (!resolved) return fail(resolved.error());
    Json& own = object_member(*styles, "idrels");
    if (style == kDefaultWord) {
      // Erasing an absent id does nothing, so resetting an Idrel twice succeeds both times.
      own.erase(resolved->id);
    } else {
      own[resolved->id] = style;
    }
    // The seed is handled apart from the style, so it is stored even when "default" has just
    // removed the Idrel's own style.
    if (auto seed = args.find("seed"); seed != args.end() && is_seed(*seed)) {
      if (!styles->contains("seeds")) (*styles)["seeds"] = Json::object();
      Json& seeds = (*styles)["seeds"];
      // A `seeds` member of another kind is the user's own data: it is left alone.
      if (seeds.is_object()) seeds[resolved->id] = *seed;
    }
  } else {
    (*styles)["default"] = style;
  }
  if (auto written = write_state_json(engine, kStylesJson, *styles); !written) return fail(written.error());
  return Json{{"ok", true}, {"styles", std::move(*styles)}};
}

}  // namespace ulvane
