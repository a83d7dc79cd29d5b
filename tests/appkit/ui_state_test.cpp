/*
 * Checks how the UI state is read from a file, normalized, written back, located on disk and
 * changed by settings sent as JSON, plus the reading and hit rule of regions. Most tests are
 * tables that compare whole records, so a change to an unrelated field fails as well. Loading
 * answers with the defaults when a text is refused, while applying settings skips just the bad
 * member. The hue and scale rules are checked through loading, through applying and directly, and
 * generated records must survive a save and a load. File tests work inside temporary folders.
 */
#include "appkit/ui_state.hpp"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "support/fs_temp_dir.hpp"

namespace fs = std::filesystem;

namespace ulvane {
namespace {

// Starts from the default record and applies one change, so a table row names only the fields that
// differ from the defaults.
UiState with(auto change) {
  UiState s;
  change(s);
  return s;
}

TEST(LoadUiState, FileTexts) {
  const UiState def;
  struct Case {
    const char* name;
    std::string text;
    UiState want;
  };
  // A text is mostly taken whole or dropped whole: one member of a wrong type or range returns
  // every field to its default, even those read before it. An unknown style name is milder,
  // leaving that style at its default and keeping the rest. Numbers are normalized on the way in:
  // hue 725.25 less two turns is 5.25 and rounds to 5.3; 359.96 rounds to 360.0, which wraps to 0;
  // scale 112.5 lies halfway between 110 and 115 and goes up.
  const Case cases[] = {
      {"empty", "", def},
      {"whitespace only", " \n\t\r ", def},
      {"byte-order mark", "\xEF\xBB\xBF{\"pinned\": true}", def},
      {"text after the value", "{\"pinned\": true},", def},
      {"a comment after it", "{\"pinned\": true} // x", def},
      {"whitespace around", " \r\n{\"pinned\": true}\n\t", with([](UiState& s) { s.pinned = true; })},
      {"one bad member drops the rest", "{\"ui_scale\": 120, \"pinned\": \"yes\"}", def},
      {"x a fraction", "{\"x\": 10.5, \"pinned\": true}", def},
      {"x an exponent", "{\"x\": 1e3}", def},
      {"x past 32 bits", "{\"x\": 2147483648}", def},
      {"y below 32 bits", "{\"y\": -2147483649}", def},
      {"x a string", "{\"x\": \"10\"}", def},
      {"x and y at the limits", "{\"x\": 2147483647, \"y\": -2147483648}",
       with([](UiState& s) { s.x = 2147483647, s.y = -2147483647 - 1; })},
      {"x null", "{\"x\": null, \"y\": -3}", with([](UiState& s) { s.y = -3; })},
      {"style of another case", "{\"ring_style\": \"Halo\", \"pinned\": true}", with([](UiState& s) { s.pinned = true; })},
      {"style halo", "{\"ring_style\": \"halo\"}", with([](UiState& s) { s.ring_style = RingStyle::halo; })},
      {"style as a unit object", "{\"click_style\": {\"wood\": null}}",
       with([](UiState& s) { s.click_style = ClickStyle::wood; })},
      {"style object valued", "{\"click_style\": {\"wood\": 1}}", def},
      {"style object of two", "{\"click_style\": {\"wood\": null, \"chime\": null}}", def},
      {"style a number", "{\"click_style\": 3, \"ring_style\": [\"halo\"]}", def},
      {"hue a string", "{\"ring_hue\": \"120\"}", def},
      {"hue -30", "{\"ring_hue\": -30}", with([](UiState& s) { s.ring_hue = 330.0; })},
      {"hue 725.25", "{\"ring_hue\": 725.25}", with([](UiState& s) { s.ring_hue = 5.3; })},
      {"hue 359.96", "{\"ring_hue\": 359.96}", with([](UiState& s) { s.ring_hue = 0.0; })},
      {"scale 112.5", "{\"ui_scale\": 112.5}", with([](UiState& s) { s.ui_scale = 115; })},
      {"scale 87.5", "{\"ui_scale\": 87.5}", with([](UiState& s) { s.ui_scale = 90; })},
      {"scale 1000", "{\"ui_scale\": 1000}", with([](UiState& s) { s.ui_scale = 130; })},
      {"scale 1e300", "{\"ui_scale\": 1e300}", with([](UiState& s) { s.ui_scale = 130; })},
      {"scale a string", "{\"ui_scale\": \"120\"}", def},
      {"sound the number 0", "{\"click_sound\": 0}", def},
      {"sound false", "{\"click_sound\": false}", with([](UiState& s) { s.click_sound = false; })},
      {"a known key twice", "{\"pinned\": true, \"pinned\": true}", def},
      {"an extra member read past", "{\"pinned\": true, \"extra\": {\"a\": [1, 2, {\"b\": null}]}}",
       with([](UiState& s) { s.pinned = true; })},
      {"an extra member not well formed", "{\"pinned\": true, \"extra\": [1, }", def},
      {"key of another case is extra", "{\"Pinned\": true}", def},
      {"array by position", "[null, null, true]", with([](UiState& s) { s.pinned = true; })},
      {"array of nine", "[1, 2, true, true, \"halo\", 90, 95, false, \"chime\"]", with([](UiState& s) {
         // Array positions follow the member order of the written file: x, y, pinned,
         // first_run_done, ring_style, ring_hue, ui_scale, click_sound, click_style. Reordering
         // them would change what an array means. A shorter array leaves the remaining fields at
         // their defaults; a tenth element refuses it.
         s.x = 1, s.y = 2, s.pinned = true, s.first_run_done = true, s.ring_style = RingStyle::halo;
         s.ring_hue = 90.0, s.ui_scale = 95, s.click_sound = false, s.click_style = ClickStyle::chime;
       })},
      {"array of ten", "[null, null, true, false, \"chroma\", null, 100, true, \"classic\", 1]", def},
      {"a string", "\"pinned\"", def},
      {"null", "null", def},
      {"nesting past 128", "{\"extra\": " + std::string(200, '[') + std::string(200, ']') + ", \"pinned\": true}", def},
      {"invalid UTF-8 in a string", "{\"extra\": \"\xFF\", \"pinned\": true}", def},
  };
  testing::TempDir tmp;
  for (const auto& c : cases) {
    // The same file is written again for each row, so no state carries over except through a write
    // that fails to replace the old text.
    const fs::path file = tmp.write("ui-state.json", c.text);
    EXPECT_EQ(load_ui_state(file), c.want) << c.name;
  }
  // A missing file is not an error for the caller: a first start simply gets the defaults.
  EXPECT_EQ(load_ui_state(tmp / "missing.json"), def);
  EXPECT_EQ(load_ui_state(tmp.path()), def);  // a folder
}

TEST(UiStateText, TheElevenLines) {
  // The text is compared byte for byte: unset position and hue are written as null instead of
  // being left out, and no newline follows the last brace.
  EXPECT_EQ(ui_state_text(UiState{}),
            "{\n"
            "  \"x\": null,\n"
            "  \"y\": null,\n"
            "  \"pinned\": false,\n"
            "  \"first_run_done\": false,\n"
            "  \"ring_style\": \"chroma\",\n"
            "  \"ring_hue\": null,\n"
            "  \"ui_scale\": 100,\n"
            "  \"click_sound\": true,\n"
            "  \"click_style\": \"classic\"\n"
            "}");
  UiState s;
  // The hue is a floating-point value and keeps its decimal as 200.0, while the scale is an
  // integer and prints as 125.
  s.x = -12, s.y = 40, s.pinned = true, s.ring_style = RingStyle::halo, s.ring_hue = 200.0, s.ui_scale = 125;
  s.click_style = ClickStyle::haptic;
  EXPECT_EQ(ui_state_text(s),
            "{\n  \"x\": -12,\n  \"y\": 40,\n  \"pinned\": true,\n  \"first_run_done\": false,\n"
            "  \"ring_style\": \"halo\",\n  \"ring_hue\": 200.0,\n  \"ui_scale\": 125,\n  \"click_sound\": true,\n"
            "  \"click_style\": \"haptic\"\n}");
  s.ring_hue = 37.5;
  EXPECT_NE(ui_state_text(s).find("\"ring_hue\": 37.5,\n"), std::string::npos);
}

TEST(SaveUiState, GeneratedRecordsComeBackEqual) {
  testing::TempDir tmp;
  // Neither parent folder exists yet, so the first save has to create both.
  const fs::path file = tmp / "deep" / "er" / "ui-state.json";
  // The fixed seed makes the generator give the same sequence on each run, so a failure can be
  // repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    UiState s;
    // One draw decides whether the coordinate is set and a second supplies its 32 bits; the cast
    // spreads them over the full range, negative values included.
    if (rng() % 2) s.x = static_cast<std::int32_t>(rng());
    if (rng() % 2) s.y = static_cast<std::int32_t>(rng());
    s.pinned = rng() % 2, s.first_run_done = rng() % 2, s.click_sound = rng() % 2;
    s.ring_style = static_cast<RingStyle>(rng() % 2);
    // The cast relies on the styles having the values 0 to 6. A style added after them is drawn
    // only once the modulus grows with it; the ring style above works the same way with 0 and 1.
    s.click_style = static_cast<ClickStyle>(rng() % 7);
    // Loading normalizes the hue, so a raw value such as 37.26 would come back as 37.3 and compare
    // unequal. Only values already normalized can make the round trip; the same holds for the
    // scale below.
    if (rng() % 2) s.ring_hue = normalize_ring_hue(std::uniform_real_distribution<double>(-1e6, 1e6)(rng));
    s.ui_scale = snap_ui_scale(std::uniform_real_distribution<double>(0, 200)(rng));
    ASSERT_TRUE(save_ui_state(s, file));
    ASSERT_EQ(load_ui_state(file), s) << ui_state_text(s);
  }
  // A successful save leaves no temporary file beside the target.
  EXPECT_FALSE(fs::exists(ui_state_temp_path(file)));
}

TEST(SaveUiState, FailuresKeepTheTargetAndAStaleTempIsTruncated) {
  testing::TempDir tmp;
  // Under a file: the folder cannot be made.
  const fs::path blocker = tmp.write("plain-file", "x");
  EXPECT_FALSE(save_ui_state(UiState{}, blocker / "ui-state.json"));
  // The temporary name taken by a folder: the target keeps its old text.
  const fs::path file = tmp / "ui-state.json";
  // Differs from the default record in one field, so the bytes read later tell whether the old or
  // the new record is in the file.
  UiState old;
  old.pinned = true;
  ASSERT_TRUE(save_ui_state(old, file));
  // A folder under the temporary name can't be opened for writing, which makes the save fail
  // before the target is replaced.
  fs::create_directory(ui_state_temp_path(file));
  auto failed = save_ui_state(UiState{}, file);
  ASSERT_FALSE(failed);
  EXPECT_EQ(testing::read_file_bytes(file), ui_state_text(old));
  // The folder has to go before a plain file can take its name in the next step.
  fs::remove(ui_state_temp_path(file));
  // A longer temp file left from before is truncated, not overwritten in place.
  tmp.write("ui-state.json.tmp", std::string(4000, 'z'));
  ASSERT_TRUE(save_ui_state(UiState{}, file));
  // Without truncation the leftover z characters would follow the shorter JSON into the target,
  // and loading would then refuse it as text after the value.
  EXPECT_EQ(testing::read_file_bytes(file), ui_state_text(UiState{}));
  EXPECT_FALSE(fs::exists(ui_state_temp_path(file)));
}

// Whatever the extension, the result ends in .json.tmp and stays in the target's folder. As a
// consequence state.txt and state in one folder share a temporary name.
TEST(UiStateTempPath, ExtensionReplaced) {
  EXPECT_EQ(ui_state_temp_path("/a/ui-state.json"), fs::path("/a/ui-state.json.tmp"));
  EXPECT_EQ(ui_state_temp_path("/a/state.txt"), fs::path("/a/state.json.tmp"));
  EXPECT_EQ(ui_state_temp_path("/a/state"), fs::path("/a/state.json.tmp"));
}

TEST(UiStatePath, Table) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Env env;
    std::optional<fs::path> base;
    fs::path want;
  };
  // The order of preference is the override, the given base, an absolute XDG_STATE_HOME, HOME,
  // then the runtime folder. An empty override or a relative state home counts as unset. The
  // override is the full file path and is used as it stands, while the others get a file name
  // added, and all but the given base a ulvane folder too.
  const Case cases[] = {
      {"override", {{"ULVANE_UI_STATE", "/x/state.txt"}, {"HOME", "/h"}}, std::nullopt, "/x/state.txt"},
      {"override beats the demo base", {{"ULVANE_UI_STATE", "/x/s.json"}}, fs::path("/demo"), "/x/s.json"},
      {"override empty", {{"ULVANE_UI_STATE", ""}, {"HOME", "/h"}}, std::nullopt, "/h/.local/state/ulvane/ui-state.json"},
      {"demo base", {{"HOME", "/h"}}, fs::path("/demo"), "/demo/ui-state.json"},
      {"state home absolute", {{"XDG_STATE_HOME", "/st"}, {"HOME", "/h"}}, std::nullopt, "/st/ulvane/ui-state.json"},
      {"state home relative", {{"XDG_STATE_HOME", "st"}, {"HOME", "/h"}}, std::nullopt,
       "/h/.local/state/ulvane/ui-state.json"},
      {"state home unset", {{"HOME", "/h"}}, std::nullopt, "/h/.local/state/ulvane/ui-state.json"},
      {"no home: the runtime folder", {{"XDG_RUNTIME_DIR", "/run/user/1000"}}, std::nullopt,
       "/run/user/1000/ulvane/ui-state.json"},
  };
  for (const auto& c : cases) {
    // The lookup is passed in as a function, so these rows never touch the environment of the test
    // process. A variable set to empty still returns a value, which keeps it distinct from an
    // unset one.
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(ui_state_path(c.base, env), c.want) << c.name;
  }
}

TEST(UiStatePath, NoHomeNorRuntimeFolderUsesTheCheckedPerUserFolder) {
  testing::TempDir tmp;
  const fs::path sock = tmp / "sock";
  ::setenv("ULVANE_PIPE_DIR", sock.c_str(), 1);
  // Reports every variable as unset, yet the folder set through setenv is still used: the last
  // fallback reads the real process environment and not this lookup.
  auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(ui_state_path(std::nullopt, none), sock / "ulvane" / "ui-state.json");
  struct stat st {};
  // The test never creates this folder, so asking for the path is what made it; the call has an
  // effect on disk.
  ASSERT_EQ(::stat(sock.c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions: full access for the owner,
  // none for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder open to others is not ours to use.
  ::chmod(sock.c_str(), 0777);
  // With the folder refused, what remains is a path relative to the current directory.
  EXPECT_EQ(ui_state_path(std::nullopt, none), fs::path("ulvane") / "ui-state.json");
  ::unsetenv("ULVANE_PIPE_DIR");
}

TEST(ApplyUiSet, Table) {
  UiState hued;
  // A hue that is not the default lets the table tell keeping a value from clearing it.
  hued.ring_hue = 120.0;
  struct Case {
    const char* name;
    Json changes;
    UiState want;
  };
  // The shell sends all seven members, null for those the page left out.
  auto all = [](Json set) {
    Json j = {{"pinned", nullptr},   {"first_run_done", nullptr}, {"ring_style", nullptr}, {"ring_hue", nullptr},
              {"ui_scale", nullptr}, {"click_sound", nullptr},    {"click_style", nullptr}};
    // Lays the row's members over the nulls. Keys outside the seven, such as x, are added too,
    // which lets a row send members that must be ignored.
    for (auto& [k, v] : set.items()) j[k] = v;
    return j;
  };
  // Null means keep, so clearing the hue needs its own word, and only "default" in lower case does
  // it. A wrong type or an unknown style leaves just that member unchanged, unlike loading, where
  // a wrong type drops everything. Scale 97.49 is nearer to 95 than a half step, since 97.5 is
  // where rounding goes up to 100.
  const Case cases[] = {
      {"nothing sent", all(Json::object()), hued},
      {"hue null keeps", all({{"ring_hue", nullptr}}), hued},
      {"hue default clears", all({{"ring_hue", "default"}}), UiState{}},
      {"hue Default keeps", all({{"ring_hue", "Default"}}), hued},
      {"hue a number", all({{"ring_hue", -0.0}}), with([](UiState& s) { s.ring_hue = 0.0; })},
      {"scale 97.49", all({{"ui_scale", 97.49}}), with([](UiState& s) { s.ring_hue = 120.0, s.ui_scale = 95; })},
      {"scale a string keeps", all({{"ui_scale", "110"}}), hued},
      {"style names no style", all({{"ring_style", "neon"}}), hued},
      {"style as unit object", all({{"click_style", {{"thock", nullptr}}}}),
       with([](UiState& s) { s.ring_hue = 120.0, s.click_style = ClickStyle::thock; })},
      {"flags", all({{"pinned", true}, {"first_run_done", true}, {"click_sound", false}}), with([](UiState& s) {
         s.ring_hue = 120.0, s.pinned = true, s.first_run_done = true, s.click_sound = false;
       })},
      {"flag not a boolean", all({{"pinned", 1}}), hued},
      {"x and y ignored", all({{"x", 5}, {"y", 6}}), hued},
      {"not an object", Json::array({true}), hued},
  };
  for (const auto& c : cases) {
    // Each row gets a fresh copy because apply_ui_set changes the record in place.
    UiState s = hued;
    apply_ui_set(s, c.changes);
    EXPECT_EQ(s, c.want) << c.name;
  }
}

TEST(UiStateJson, SevenMembersNoPosition) {
  UiState s;
  // Set on purpose: the position must not show up in the JSON, and comparing the whole object
  // would reveal an extra member.
  s.x = 1;
  s.ring_hue = 12.5;
  EXPECT_EQ(ui_state_json(s), (Json{{"pinned", false},
                                    {"first_run_done", false},
                                    {"ring_style", "chroma"},
                                    {"ring_hue", 12.5},
                                    {"ui_scale", 100},
                                    {"click_sound", true},
                                    {"click_style", "classic"}}));
  // An unset hue is sent as null; the member is still there.
  EXPECT_TRUE(ui_state_json(UiState{})["ring_hue"].is_null());
}

TEST(NormalizeAndSnap, Table) {
  // Hues are wrapped into one turn and rounded to one decimal, and the rounding can reach 360
  // again: -0.04 becomes 359.96, then 360.0, and must end as 0. The value 0.05 rounds up to 0.1.
  const std::pair<double, double> hues[] = {{-30, 330.0}, {725.25, 5.3}, {359.96, 0.0}, {720, 0.0},
                                            {-360, 0.0},  {-0.0, 0.0},   {0.05, 0.1},   {-0.04, 0.0}};
  for (auto [in, want] : hues) {
    const double got = normalize_ring_hue(in);
    EXPECT_EQ(got, want) << in;
    // Negative zero compares equal to zero, so the check above can't see it; the sign bit is
    // tested separately.
    EXPECT_FALSE(std::signbit(got)) << in;
  }
  // Scales go to the nearest multiple of five, halves upward, within 90 to 130: 92.5 is 18.5 steps
  // and becomes 19, so 95. Values like 1e300 fit no integer type, so the limits have to apply
  // before the conversion.
  const std::pair<double, std::uint32_t> scales[] = {{92.5, 95}, {112.4, 110}, {112.5, 115}, {87.5, 90},
                                                     {1000, 130}, {-5, 90},    {1e300, 130},  {-1e300, 90}};
  for (auto [in, want] : scales) EXPECT_EQ(snap_ui_scale(in), want) << in;
}

TEST(Region, ReadingAndTheHitRule) {
  // In the object form the members may come in any order and unknown ones are read past.
  EXPECT_EQ(region_from_json(Json{{"x", 60}, {"kind", "circle"}, {"y", 64}, {"r", 52}, {"extra", "x"}}),
            Region(RegionCircle{60, 64, 52}));
  // In the array form the kind comes first and the numbers follow in a fixed order; fractions are
  // kept.
  EXPECT_EQ(region_from_json(Json::array({"rect", 1, 2, 3, 4.5})), Region(RegionRect{1, 2, 3, 4.5}));
  // Kinds are matched with case, numbers given as text are refused, and an array must have exactly
  // the length its kind needs: one number short or one too many gives no region.
  const Json refused[] = {Json{{"kind", "rect"}, {"x", 1}, {"y", 2}, {"w", 3}},
                          Json{{"kind", "square"}, {"x", 1}, {"y", 2}, {"r", 3}},
                          Json{{"kind", "Circle"}, {"x", 1}, {"y", 2}, {"r", 3}},
                          Json{{"x", 1}, {"y", 2}, {"r", 3}},
                          Json{{"kind", "circle"}, {"x", "1"}, {"y", 2}, {"r", 3}},
                          Json::array({"rect", 1, 2, 3}),
                          Json::array({"circle", 1, 2, 3, 4}),
                          Json::array(),
                          Json(5),
                          Json("circle")};
  for (const auto& v : refused) EXPECT_FALSE(region_from_json(v)) << v.dump();

  // The hit table stores pointers to these two, so they have to outlive it.
  const Region circle = RegionCircle{10, 10, 5};
  const Region rect = RegionRect{0, 0, 10, 20};
  struct Hit {
    const Region* region;
    double px, py;
    bool inside;
  };
  // The circle includes its edge: (15, 10) is exactly 5 from the centre, while (14, 14) gives 16 +
  // 16 = 32, more than 25. The rectangle includes its left and top edges but not the right and
  // bottom ones, so rectangles side by side never both claim a point.
  const Hit hits[] = {{&circle, 15, 10, true},  {&circle, 10, 5, true},    {&circle, 15.001, 10, false},
                      {&circle, 14, 14, false}, {&rect, 0, 0, true},       {&rect, 9.999, 19.999, true},
                      {&rect, 10, 5, false},    {&rect, 5, 20, false},     {&rect, -0.001, 5, false}};
  for (const auto& h : hits) EXPECT_EQ(region_contains(*h.region, h.px, h.py), h.inside) << h.px << "," << h.py;
}

}  // namespace
}  // namespace ulvane
