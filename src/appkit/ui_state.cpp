/*
 * Carries the button's state between its file, memory and the pages, and tests points against hit
 * areas. Loading runs the bytes through UiStateReader, and saving writes ui_state_text to a
 * temporary file that is renamed over the target. Values from a file and from a ui_set call pass
 * through the same hue and scale normalizers, so both sources keep the same ranges. They differ on
 * misfits: the reader falls back to a default, while apply_ui_set keeps the current value. The
 * style tables tie the enums to their names in both directions.
 */
#include "appkit/ui_state.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "core/base/strict_json_reader.hpp"
#include "platform/file_read.hpp"
#include "platform/local_socket.hpp"

namespace fs = std::filesystem;

namespace ulvane {

namespace {

// The order must match the enumerators of RingStyle, and that of kClickStyles those of ClickStyle,
// because an index is cast to the enum and back. Swapping two names here would silently change the
// meaning of saved files.
constexpr std::array<std::string_view, 2> kRingStyles = {"chroma", "halo"};
constexpr std::array<std::string_view, 7> kClickStyles = {"classic", "thock", "latch", "crystal",
                                                          "wood",    "chime", "haptic"};

// The index of the style a name names, or none.
template <std::size_t N>
std::optional<std::size_t> style_index(const std::array<std::string_view, N>& names, std::string_view word) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == word) return i;
  }
  return std::nullopt;
}

// A style named as a JSON value: the name as a string, or an object whose one member is the name
// valued null.
template <std::size_t N>
std::optional<std::size_t> style_of_json(const std::array<std::string_view, N>& names, const Json& v) {
  // Both "halo" and {"halo": null} give index 1 in kRingStyles; {"halo": 1} gives none.
  if (v.is_string()) return style_index(names, v.get_ref<const std::string&>());
  if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) return style_index(names, v.begin().key());
  return std::nullopt;
}

// Integers beyond 2^53 may be rounded by the conversion to double.
double number_value(const JsonNumber& n) {
  switch (n.kind) {
    case JsonNumber::Kind::unsigned_int: return static_cast<double>(n.u);
    case JsonNumber::Kind::negative_int: return static_cast<double>(n.i);
    case JsonNumber::Kind::floating: return n.d;
  }
  return 0;
}

// Reads the record in one pass over the text. A field reader that returns false ends the whole
// read, so the lenient ones return true after skipping a well-formed value of the wrong type, and
// false only for broken JSON.
class UiStateReader : public StrictJsonReader {
 public:
  using StrictJsonReader::StrictJsonReader;

  std::optional<UiState> run() {
    UiState state;
    // Text left over after the record is a fault too, so a valid object followed by more data
    // gives none.
    if (!read_record(*this, state, fields(), "UiState") || !expect_end()) return std::nullopt;
    return state;
  }

 private:
  using F = StrictField<UiStateReader, UiState>;

  // x, y, pinned and first_run_done are strict: a wrong type there rejects the file. The style,
  // hue, scale and sound members take their defaults instead.
  static const std::array<F, 9>& fields() {
    static const std::array<F, 9> table{{
        F{"x", false, [](UiStateReader& r, UiState& s) { return r.read_position(s.x); }},
        F{"y", false, [](UiStateReader& r, UiState& s) { return r.read_position(s.y); }},
        F{"pinned", false, [](UiStateReader& r, UiState& s) { return r.read_bool(s.pinned); }},
        F{"first_run_done", false, [](UiStateReader& r, UiState& s) { return r.read_bool(s.first_run_done); }},
        F{"ring_style", false,
          [](UiStateReader& r, UiState& s) { return r.read_style(kRingStyles, s.ring_style, RingStyle::chroma); }},
        F{"ring_hue", false, [](UiStateReader& r, UiState& s) { return r.read_hue(s.ring_hue); }},
        F{"ui_scale", false, [](UiStateReader& r, UiState& s) { return r.read_scale(s.ui_scale); }},
        F{"click_sound", false, [](UiStateReader& r, UiState& s) { return r.read_sound(s.click_sound); }},
        F{"click_style", false,
          [](UiStateReader& r, UiState& s) {
            return r.read_style(kClickStyles, s.click_style, ClickStyle::classic);
          }},
    }};
    return table;
  }

  // Looks only at the first character after white space; number() still has to accept the rest.
  bool at_number() {
    skip_ws();
    return peek() == '-' || (peek() >= '0' && peek() <= '9');
  }

  // null, or an integer within 32 bits; a fraction, an exponent or a wider integer is a fault.
  bool read_position(std::optional<std::int32_t>& out) {
    if (is_null()) {
      out.reset();
      return literal("null");
    }
    if (!at_number()) return wrong_type("i32");
    JsonNumber n;
    if (!number(n)) return false;
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    // The sign decides which union of limits applies: 2147483647 and -2147483648 fit, 2147483648
    // does not. A floating kind matches neither arm and is refused.
    const bool fits = (n.kind == JsonNumber::Kind::unsigned_int && n.u <= static_cast<std::uint64_t>(hi)) ||
                      (n.kind == JsonNumber::Kind::negative_int && n.i >= lo);
    if (!fits) return fail(fmt::format("invalid value: {}, expected i32", describe_json_number(n)));
    out = static_cast<std::int32_t>(n.kind == JsonNumber::Kind::unsigned_int ? static_cast<std::int64_t>(n.u) : n.i);
    return true;
  }

  // Any well-formed value: a name of the table (as a string, or as a one-member object valued null)
  // gives that style, everything else the default.
  template <class Style, std::size_t N>
  bool read_style(const std::array<std::string_view, N>& names, Style& out, Style fallback) {
    // Set before anything is read, so each path below that finds no known name leaves the default
    // in place.
    out = fallback;
    skip_ws();
    if (peek() == '"') {
      std::string word;
      if (!string(word)) return false;
      if (auto i = style_index(names, word)) out = static_cast<Style>(*i);
      return true;
    }
    if (peek() == '{') {
      std::size_t members = 0;
      bool null_value = false;
      std::string only_key;
      // Each member's value must be consumed even when it can't name a style, or the reader would
      // lose its place. The count shows afterwards whether only_key was really the only one:
      // {"halo": null} selects halo, while {"halo": null, "chroma": null} keeps the fallback.
      if (!object([&](const std::string& key, std::size_t) {
            ++members;
            only_key = key;
            null_value = is_null();
            return null_value ? literal("null") : skip_value();
          })) {
        return false;
      }
      if (members == 1 && null_value) {
        if (auto i = style_index(names, only_key)) out = static_cast<Style>(*i);
      }
      return true;
    }
    return skip_value();
  }

  bool read_hue(std::optional<double>& out) {
    // Clearing first means that null, a string or any other non-number leaves no hue chosen.
    out.reset();
    if (!at_number()) return skip_value();
    JsonNumber n;
    if (!number(n)) return false;
    out = normalize_ring_hue(number_value(n));
    return true;
  }

  bool read_scale(std::uint32_t& out) {
    // The default percent, kept when the value is not a number. A number out of range is not a
    // fault either: 500 becomes 130.
    out = 100;
    if (!at_number()) return skip_value();
    JsonNumber n;
    if (!number(n)) return false;
    out = snap_ui_scale(number_value(n));
    return true;
  }

  bool read_sound(bool& out) {
    out = true;
    skip_ws();
    // Only a value starting like true or false goes to the strict reader, so a misspelt "tru"
    // without quotes is a fault, while 0 or null is skipped and leaves the sound on.
    if (peek() == 't' || peek() == 'f') return read_bool(out);
    return skip_value();
  }
};

// The value is added as it stands, so callers must pass finished JSON text; strings go through
// quoted() first. Only the key is escaped here.
void append_member(std::string& out, std::string_view key, std::string_view value, bool last) {
  out += "  ";
  append_json_string(out, key);
  out += ": ";
  out += value;
  out += last ? "\n" : ",\n";
}

std::string position_text(const std::optional<std::int32_t>& v) { return v ? std::to_string(*v) : "null"; }

std::string quoted(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

std::string hue_text(const std::optional<double>& hue) {
  std::string out;
  if (hue) {
    append_json_float(out, *hue);
  } else {
    out = "null";
  }
  return out;
}

// The user's own temporary folder: $XDG_RUNTIME_DIR, else the per-user socket folder once it has
// been checked to be ours; never the shared /tmp, where another user could plant a link.
std::optional<fs::path> user_temp_folder(const platform::EnvLookup& env) {
  // A relative value is ignored, because it would depend on the current folder.
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && runtime->starts_with('/')) return fs::path(*runtime);
  if (auto checked = platform::user_socket_folder()) return *checked;
  return std::nullopt;
}

}  // namespace

// The enumerator is used as an index without a bounds check, so it must be one of the declared
// ones.
std::string_view ring_style_name(RingStyle s) { return kRingStyles[static_cast<std::size_t>(s)]; }
std::string_view click_style_name(ClickStyle s) { return kClickStyles[static_cast<std::size_t>(s)]; }

double normalize_ring_hue(double v) {
  // fmod keeps the sign of its input, so -390 gives -30 here and the next line lifts it to 330.
  double r = std::fmod(v, 360.0);
  if (r < 0) r += 360.0;
  r = std::round(r * 10.0) / 10.0;
  // Rounding can reach the full circle again: 359.96 becomes 360.0 above, and this second fmod
  // brings it back to 0.
  r = std::fmod(r, 360.0);
  // -0.0 (from -0.0, -360, ...) is the same hue as 0.0 and must not be written "-0.0".
  return r + 0.0;
}

std::uint32_t snap_ui_scale(double v) {
  // Counts steps from 90: 97 is 1.4 steps, rounds to 1 and gives 95, while 97.5 is 1.5 steps,
  // rounds away from zero to 2 and gives 100. The negated comparison below also catches NaN, which
  // would pass a plain s < 90.0 test.
  double s = std::round((v - 90.0) / 5.0) * 5.0 + 90.0;
  // Clamped while still a double: a huge or tiny percent must not overflow the conversion.
  if (!(s >= 90.0)) s = 90.0;
  if (s > 130.0) s = 130.0;
  return static_cast<std::uint32_t>(s);
}

fs::path ui_state_path(const std::optional<fs::path>& base, const platform::EnvLookup& env) {
  // This variable names the file itself, whereas the choices below name a folder to which the file
  // name is added. It comes first, so it also overrides base.
  if (auto named = env("ULVANE_UI_STATE"); named && !named->empty()) return fs::path(*named);
  constexpr std::string_view kFile = "ui-state.json";
  if (base) return *base / kFile;
  // XDG: a relative XDG_STATE_HOME is to be ignored.
  if (auto state = env("XDG_STATE_HOME"); state && state->starts_with('/')) return fs::path(*state) / "ulvane" / kFile;
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home) / ".local" / "state" / "ulvane" / kFile;
  if (auto temp = user_temp_folder(env)) return *temp / "ulvane" / kFile;
  // Last resort, relative to the current folder, so that the function has a path to return in
  // every case.
  return fs::path("ulvane") / kFile;
}

std::optional<UiState> parse_ui_state(std::string_view text) { return UiStateReader(text).run(); }

UiState load_ui_state(const fs::path& file) {
  auto bytes = platform::read_file_bytes(file);
  // A missing file, as on a first run, ends up here and is not reported.
  if (!bytes) return UiState{};
  return parse_ui_state(*bytes).value_or(UiState{});
}

// Members are written in a fixed order, and unset optionals as null, which the reader takes back
// as unset. Equal states therefore give equal text.
std::string ui_state_text(const UiState& s) {
  std::string out = "{\n";
  append_member(out, "x", position_text(s.x), false);
  append_member(out, "y", position_text(s.y), false);
  append_member(out, "pinned", s.pinned ? "true" : "false", false);
  append_member(out, "first_run_done", s.first_run_done ? "true" : "false", false);
  append_member(out, "ring_style", quoted(ring_style_name(s.ring_style)), false);
  append_member(out, "ring_hue", hue_text(s.ring_hue), false);
  append_member(out, "ui_scale", std::to_string(s.ui_scale), false);
  append_member(out, "click_sound", s.click_sound ? "true" : "false", false);
  // The last member must pass true, or a comma would stand before the closing brace and make the
  // JSON invalid.
  append_member(out, "click_style", quoted(click_style_name(s.click_style)), true);
  out += "}";
  return out;
}

fs::path ui_state_temp_path(const fs::path& file) {
  fs::path temp = file;
  // Replaces the extension and doesn't append to it: ui-state.json gives ui-state.json.tmp, and
  // state.txt gives state.json.tmp. Staying in the target's folder keeps the later rename on one
  // file system.
  temp.replace_extension("json.tmp");
  return temp;
}

// The target is touched only by the final rename, so a failure in an earlier step leaves the
// previous file as it was.
std::expected<void, std::error_code> save_ui_state(const UiState& state, const fs::path& file) {
  std::error_code ec;
  // A bare file name has no parent, and there is no folder to create for it.
  if (file.has_parent_path()) {
    fs::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(ec);
  }
  const std::string text = ui_state_text(state);
  const fs::path temp = ui_state_temp_path(file);
  // The deleter closes the file on the early return below; the success path closes it by hand to
  // see the result.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(temp.c_str(), "wb"), &std::fclose);
  if (!out) return std::unexpected(std::error_code(errno, std::generic_category()));
  if (std::fwrite(text.data(), 1, text.size(), out.get()) != text.size()) {
    // A short write need not set errno, and an error code of 0 would read as success, so EIO
    // stands in.
    return std::unexpected(std::error_code(errno ? errno : EIO, std::generic_category()));
  }
  // Closing writes out buffered bytes, so a full disk may show up only here; this must come before
  // the rename. release() gives up ownership first, so the file isn't closed a second time.
  if (std::fclose(out.release()) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  fs::rename(temp, file, ec);
  if (ec) return std::unexpected(ec);
  return {};
}

// Each member is judged by itself: one bad value doesn't stop the others from being applied, and
// unknown members are ignored. Nothing is saved here.
void apply_ui_set(UiState& state, const Json& changes) {
  if (!changes.is_object()) return;
  auto flag = [&](const char* key, bool& field) {
    // Only real booleans count; 1 or "true" leaves the field alone.
    if (auto it = changes.find(key); it != changes.end() && it->is_boolean()) field = it->get<bool>();
  };
  flag("pinned", state.pinned);
  flag("first_run_done", state.first_run_done);
  flag("click_sound", state.click_sound);
  if (auto it = changes.find("ring_style"); it != changes.end()) {
    // An unknown name keeps the current style here, whereas read_style would fall back to the
    // default.
    if (auto i = style_of_json(kRingStyles, *it)) state.ring_style = static_cast<RingStyle>(*i);
  }
  if (auto it = changes.find("click_style"); it != changes.end()) {
    if (auto i = style_of_json(kClickStyles, *it)) state.click_style = static_cast<ClickStyle>(*i);
  }
  if (auto it = changes.find("ring_hue"); it != changes.end()) {
    // Infinity must be kept out, since fmod would turn it into NaN and that would be stored as the
    // hue.
    if (it->is_number() && std::isfinite(it->get<double>())) {
      state.ring_hue = normalize_ring_hue(it->get<double>());
    } else if (it->is_string() && it->get_ref<const std::string&>() == "default") {
      // The word "default" is the way to clear a chosen hue; null matches neither branch and
      // changes nothing.
      state.ring_hue.reset();
    }
  }
  if (auto it = changes.find("ui_scale"); it != changes.end() && it->is_number() && std::isfinite(it->get<double>())) {
    state.ui_scale = snap_ui_scale(it->get<double>());
  }
}

Json ui_state_json(const UiState& s) {
  Json view = Json::object();
  view["pinned"] = s.pinned;
  view["first_run_done"] = s.first_run_done;
  view["ring_style"] = std::string(ring_style_name(s.ring_style));
  // Null tells the pages that no hue was chosen, which is distinct from the valid hue 0.
  view["ring_hue"] = s.ring_hue ? Json(*s.ring_hue) : Json(nullptr);
  view["ui_scale"] = s.ui_scale;
  view["click_sound"] = s.click_sound;
  view["click_style"] = std::string(click_style_name(s.click_style));
  return view;
}

bool region_contains(const Region& region, double px, double py) {
  if (const auto* c = std::get_if<RegionCircle>(&region)) {
    const double dx = px - c->x, dy = py - c->y;
    // Compares squares, which avoids a square root: with centre 0,0 and radius 5, the point 3,4
    // gives 25 <= 25 and is inside.
    return dx * dx + dy * dy <= c->r * c->r;
  }
  const auto& r = std::get<RegionRect>(region);
  // Half-open on both axes, so rectangles that touch share no point: with x 0 and w 10, 0 is
  // inside and 10 belongs to the neighbour. A width or height of 0 contains nothing.
  return r.x <= px && px < r.x + r.w && r.y <= py && py < r.y + r.h;
}

// Finds the kind first, since it decides which numbers must follow, then reads them through one
// loop for both forms. Extra members of an object are ignored, but an array must have the exact
// length. The first missing or non-number field is named in the error.
std::expected<Region, std::string> region_from_json(const Json& value) {
  const Json* kind = nullptr;
  if (value.is_object()) {
    auto it = value.find("kind");
    if (it != value.end()) kind = &*it;
  } else if (value.is_array() && !value.empty()) {
    kind = &value[0];
  } else {
    return std::unexpected(std::string("a region is an object or an array"));
  }
  if (!kind || !kind->is_string()) return std::unexpected(std::string("a region needs a kind"));
  const std::string& word = kind->get_ref<const std::string&>();
  const bool circle = word == "circle";
  if (!circle && word != "rect") return std::unexpected(fmt::format("'{}' is not a region kind", word));
  static constexpr std::array<const char*, 3> kCircle = {"x", "y", "r"};
  static constexpr std::array<const char*, 4> kRect = {"x", "y", "w", "h"};
  const std::size_t count = circle ? kCircle.size() : kRect.size();
  std::array<double, 4> v{};
  // One more than the numbers, for the kind in front: ["circle", 1, 2, 3] has 4 elements and a
  // rect array 5. Checking this first keeps the indexing below in bounds.
  if (value.is_array() && value.size() != count + 1) return std::unexpected(std::string("wrong number of elements"));
  for (std::size_t i = 0; i < count; ++i) {
    const char* key = circle ? kCircle[i] : kRect[i];
    const Json* field = nullptr;
    if (value.is_array()) {
      // Shifted by one because element 0 is the kind.
      field = &value[i + 1];
    } else if (auto it = value.find(key); it != value.end()) {
      field = &*it;
    }
    if (!field || !field->is_number()) return std::unexpected(fmt::format("'{}' must be a number", key));
    v[i] = field->get<double>();
  }
  // A circle fills only the first three slots of v.
  if (circle) return RegionCircle{v[0], v[1], v[2]};
  return RegionRect{v[0], v[1], v[2], v[3]};
}

}  // namespace ulvane
