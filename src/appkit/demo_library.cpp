/*
 * Fills a folder with sample projects by replaying a fixed list of steps against a freshly opened
 * Library. build_demo_library owns the run: for each step it moves the clock, then play turns the
 * step into calls that go through demo_call. open_library is given the same clock object, so a
 * step must move it before its call is made. Later rows name Idrels and task numbers that earlier
 * rows bring into being, so their order matters. The first error ends the run and is returned as
 * text; the styles and the history flush follow only a complete script.
 */
#include "appkit/demo_library.hpp"

#include <charconv>
#include <memory>

#include <fmt/format.h>

#include "core/base/caller.hpp"
#include "core/base/error.hpp"

namespace fs = std::filesystem;

namespace ulvane {

namespace {

// ---- bodies ------------------------------------------------------------------------------------

constexpr std::string_view kR1 =
    "- Opus runs only on the owner's PC.\n"
    "- Never set ANTHROPIC_API_KEY in any job.\n"
    "- Lighting carries realism: no flat fill lights.\n"
    "- Blender files stay under ~/Projects; renders go to ~/Renders.";
constexpr std::string_view kR2 =
    "- Local only: nothing is published, pushed or deployed without the owner's OK.\n"
    "- Never lose a word: every write is undoable.\n"
    "- No secrets or personal data in Idrels.";
constexpr std::string_view kR3 =
    "- Long videos render at 2560x1440, 60 fps.\n"
    "- Every fact is checked against two sources before narration.";
// Goes in as the `summary` of the idrel_handoff in step 19, not as a section, so it needs no hash
// read first.
constexpr std::string_view kS1 =
    "Head v3 is hand-built and exported, rated 7/10. Next: true scale against the full-body reference, then "
    "faceted gloves.";
// Unlike kS1 this replaces a section, "Current state", in step 23.
constexpr std::string_view kS2 =
    "Version 0.1's core is done: 21 tools, the named-pipe forwarder and one-click connect for Claude Code, Cursor "
    "and Claude Desktop. Version 0.2 adds the app, auto-recall and the remote bridge, local only.";

// The three texts that decide() copies into the idrel_decide arguments. The views point at string
// literals, so a Decision can be passed around freely; one built from a temporary string would
// dangle.
struct Decision {
  std::string_view title, decision, why;
};
constexpr Decision kD1 = {"Head is hand-built in Blender",
                          "Build the head by hand in Blender instead of a generated mesh.",
                          "The generated output was too noisy for clean facets."};
constexpr Decision kD2 = {"Stills render in Cycles", "All stills render in Cycles, not Eevee.",
                          "Lighting carries realism."};
constexpr Decision kD3 = {"MIT license", "The project is MIT open source.",
                          "The free core comes first, further offerings later."};
constexpr Decision kD4 = {"Unsigned private beta",
                          "The first release is an unsigned private beta that the owner tests on their own PC first.",
                          "No code-signing purchase yet."};
constexpr Decision kD5 = {
    "Bridge via one exact hostname",
    "If the bridge goes live, it runs through a tunnel with one exact host name and no wildcard routes.",
    "Outbound only, free, least code."};

// The log texts, numbered in the order the script writes them. Their kind is chosen in
// demo_script, not here: kL2 and kL5 go in as "found", the other ten as "did".
constexpr std::string_view kL1 = "Head v1 blocked out from the front and side references.";
constexpr std::string_view kL2 = "The generated head mesh was too noisy for facets; the head is now built by hand.";
constexpr std::string_view kL3 = "Wrote a turntable rig script for 24-frame turnarounds.";
constexpr std::string_view kL4 = "Rendered beauty shots of head v3 in Cycles.";
constexpr std::string_view kL5 = "The HDRI went missing after the mount point changed during a render.";
constexpr std::string_view kL6 = "Cleaned up the camera rig's naming.";
constexpr std::string_view kL7 = "Built idrel_recall with hints and the first-call brief.";
constexpr std::string_view kL8 = "Tested the remote bridge on loopback only; nothing deployed.";
constexpr std::string_view kL9 = "Saved the bridge questions from a Grok chat.";
constexpr std::string_view kL10 = "Uploaded episode 11 as private, chapters added.";
constexpr std::string_view kL11 = "Rendered two Shorts; the safe-zone check passed.";
constexpr std::string_view kL12 = "Weekly backup done, 41,208 files verified.";

// Each note becomes one idrel_note step on kRecipes, in this order. The eleven notes are steps 50
// to 60, so adding or removing one changes the length of the script and the time of its last step.
constexpr std::string_view kInboxNotes[] = {
    "Maybe use SQLite FTS for ingredient search", "Scale servings with a slider", "Print view should hide photos",
    "Import from plain text cards", "Dark mode for the kitchen at night", "Timer per step", "Keep it offline only",
    "Shopping list from a week of recipes", "Unit conversion cups to grams", "Big buttons for wet hands",
    "Tag recipes by season"};

// Used twice: as the clock's time while the Library is being opened, and as the clock value of
// step 1. It must stay a valid RFC 3339 time, because build_demo_library uses the parsed value
// directly.
constexpr std::string_view kStart = "2026-10-14T09:10:00-04:00";

// The ids by which later steps address the Idrels. idrel_create is given only a title and its
// reply is not read, so each id here must equal the one the Library makes from that title: "Velmar
// 3D Studio" goes with "velmar-3d-studio". Change a title in demo_script and its id here together.
constexpr std::string_view kVelmar = "velmar-3d-studio";
constexpr std::string_view kUlvane = "ulvane";
constexpr std::string_view kCircuits = "old-circuits-channel";
constexpr std::string_view kY2k = "y2k-reloaded";
constexpr std::string_view kHomeLab = "home-lab";
constexpr std::string_view kRecipes = "recipe-box";

// These names are both the caller's name and the end of its session name in demo_call, so a
// changed spelling gives a different caller and a different session.
constexpr std::string_view kClaudeCode = "Claude Code";
constexpr std::string_view kCursor = "Cursor";
constexpr std::string_view kDesktop = "Claude Desktop";
constexpr std::string_view kCodex = "Codex";
constexpr std::string_view kGrok = "Grok Bot (remote)";

// ---- the script --------------------------------------------------------------------------------

DemoStep call(int step, std::string_view clock, std::string_view bot, std::string_view tool, Json args) {
  // Only `args` is owned by the step; the clock, bot and tool are views, so callers pass literals
  // or the constants above, which outlive every script.
  return {step, clock, bot, DemoAction::call, tool, std::move(args)};
}
// Leaves `tool` empty because demo_replace_section names its two tools itself. The three keys are
// the ones play reads back, so they must be spelled the same in both places.
DemoStep replace(int step, std::string_view clock, std::string_view bot, std::string_view idrel,
                 std::string_view section, std::string_view content) {
  return {step, clock, bot, DemoAction::replace_section, "",
          Json{{"idrel", idrel}, {"section", section}, {"content", content}}};
}
// Stores just the workflow's name. The text is looked up when the step is played, so a name that
// is not in demo_workflows() fails then, not while the script is being built.
DemoStep workflow(int step, std::string_view clock, std::string_view bot, std::string_view idrel,
                  std::string_view name) {
  return {step, clock, bot, DemoAction::write_workflow, "", Json{{"idrel", idrel}, {"workflow", name}}};
}
// Argument builder for idrel_decide; the keys are that tool's argument names, and the view texts
// are copied into the Json.
Json decide(std::string_view idrel, const Decision& d) {
  return Json{{"idrel", idrel}, {"title", d.title}, {"decision", d.decision}, {"why", d.why}};
}
// Takes the kind before the text. Both are string views, so swapping them compiles without
// complaint and sends the wrong values.
Json log_line(std::string_view idrel, std::string_view kind, std::string_view text) {
  return Json{{"idrel", idrel}, {"text", text}, {"kind", kind}};
}
// No task number is passed or kept. Steps that need one, such as 14, 15 and 20, write it out,
// counting on the order in which the tasks were added.
Json task(std::string_view idrel, std::string_view title, std::string_view priority) {
  return Json{{"idrel", idrel}, {"title", title}, {"priority", priority}};
}

// Sets or advances the clock as a step's Clock column says.
std::expected<void, std::string> move_clock(SettableClock& clock, std::string_view value, const DemoOptions& options) {
  // An empty value keeps the time of the step before, so steps 2 to 5 all carry 09:10 from step 1.
  if (value.empty()) return {};
  // Tests and callers can supply the time through `options.now`; without it the system clock is
  // read. The value replaces the scripted time until another step sets a date.
  if (value == "now") {
    clock.set_clock(options.now ? options.now() : SystemClock().now());
    return {};
  }
  // A relative step, counted from wherever the clock stands, so its result depends on every step
  // before it. "+259200" is three days: step 6 moves from 14 October 09:10 to 17 October 09:10.
  if (value.front() == '+') {
    std::int64_t seconds = 0;
    // Reading starts after the "+", which from_chars does not accept. A lone "+" fails with an
    // error code, and "+12x" stops short of the end; the check below turns both into an error
    // instead of a partly read number.
    const auto [end, ec] = std::from_chars(value.data() + 1, value.data() + value.size(), seconds);
    if (ec != std::errc() || end != value.data() + value.size()) {
      return std::unexpected(fmt::format("demo clock step '{}' is not a number of seconds", value));
    }
    clock.advance_clock(seconds);
    return {};
  }
  // Whatever is neither empty, "now" nor relative must be a full date-time with its offset.
  auto at = parse_rfc3339(value);
  if (!at) return std::unexpected(fmt::format("demo clock '{}' is not an RFC 3339 time", value));
  clock.set_clock(*at);
  return {};
}

// Finds a workflow by exact name. The pointer leads into the static table and stays valid until
// the program ends; an unknown name gives null, which play turns into an error.
const DemoWorkflow* find_workflow(std::string_view name) {
  for (const auto& w : demo_workflows()) {
    if (w.name == name) return &w;
  }
  return nullptr;
}

// Carries out one step at the clock's present time; the caller has already moved the clock.
std::expected<void, std::string> play(Core& core, const DemoStep& s) {
  // Falls back to an empty string for steps without the key, such as idrel_create. The `call` case
  // does not use it, since there the arguments are passed on whole.
  const std::string idrel = s.args.value("idrel", "");
  switch (s.action) {
    case DemoAction::call: {
      // Only failure matters here: the reply is dropped, so no step can use an id or hash returned
      // by an earlier `call` step.
      auto reply = demo_call(core, s.bot, s.tool, s.args);
      if (!reply) return std::unexpected(std::move(reply.error()));
      return {};
    }
    case DemoAction::replace_section:
      return demo_replace_section(core, s.bot, idrel, s.args.value("section", ""), s.args.value("content", ""));
    case DemoAction::write_workflow: {
      const DemoWorkflow* w = find_workflow(s.args.value("workflow", ""));
      if (!w) return std::unexpected(fmt::format("demo workflow '{}' is not in the script", s.args.value("workflow", "")));
      return demo_write_workflow(core, s.bot, idrel, *w);
    }
  }
  // Each case above returns, so this is reached only by a value outside the enum.
  return {};
}

// Batches close on a new bot or Idrel, on their size or on the flush, never on elapsed time, so
// every build makes the same history whatever the machine's speed.
AccessOptions demo_access_options(const DemoOptions& options) {
  AccessOptions o;
  // 8,760 hours, well above the 41 days between the script's first and last fixed dates.
  o.engine.batch_window = std::chrono::hours(24 * 365);
  o.engine.fault = options.fault;
  return o;
}

// True when `projects` is a folder (links followed) from which a first entry can be read, or whose
// reading of one fails.
bool projects_hold_anything(const fs::path& folder) {
  std::error_code ec;
  const fs::path projects = folder / "projects";
  // The error_code overloads keep a missing folder from throwing: it reads as "not a directory",
  // and the build goes ahead.
  if (!fs::is_directory(projects, ec)) return false;
  fs::directory_iterator it(projects, ec);
  if (ec) return false;
  return it != fs::directory_iterator();
}

}  // namespace

// Sixty steps, to be played in this order. Four of them, 2, 22, 23 and 36, replace a section and
// make two calls each, which gives 64 calls in all. An Idrel must be created before any step that
// names it, and the `step` numbers are labels that play does not read.
std::vector<DemoStep> demo_script() {
  std::vector<DemoStep> s;
  s.push_back(call(1, kStart, kClaudeCode, "idrel_create",
                   Json{{"title", "Velmar 3D Studio"},
                        {"goal", "Original 3D Velmar and a studio set for long-form shows."},
                        {"folder", "~/Projects/velmar-3d"}}));
  s.push_back(replace(2, "", kClaudeCode, kVelmar, "Rules", kR1));
  s.push_back(workflow(3, "", kClaudeCode, kVelmar, "render-stills"));
  s.push_back(workflow(4, "", kCursor, kVelmar, "export-glb"));
  s.push_back(call(5, "", kClaudeCode, "idrel_decide", decide(kVelmar, kD1)));
  // Three days on from step 5. The next three steps add 5,700 seconds (1 h 35 min) each, so the
  // logs fall at 10:45, 12:20 and 13:55 that day.
  s.push_back(call(6, "+259200", kClaudeCode, "idrel_decide", decide(kVelmar, kD2)));
  s.push_back(call(7, "+5700", kClaudeCode, "idrel_log", log_line(kVelmar, "did", kL1)));
  s.push_back(call(8, "+5700", kClaudeCode, "idrel_log", log_line(kVelmar, "found", kL2)));
  s.push_back(call(9, "+5700", kCursor, "idrel_log", log_line(kVelmar, "did", kL3)));
  // A fixed time, so the tasks do not shift when an earlier "+" step changes. The four task_add
  // steps from here must keep their order: later steps refer to the first as T-001, the second as
  // T-002 and the fourth as T-004.
  s.push_back(call(10, "2026-11-18T10:05:00-05:00", kClaudeCode, "task_add",
                   task(kVelmar, "Rebuild head at true scale against the full-body ref", "p1")));
  s.push_back(call(11, "", kClaudeCode, "task_add", task(kVelmar, "Faceted gloves to match the head", "p2")));
  s.push_back(call(12, "", kClaudeCode, "task_add", task(kVelmar, "Studio key light pass", "p2")));
  s.push_back(call(13, "", kClaudeCode, "task_add", task(kVelmar, "Export head v3 as GLB for the web viewer", "p3")));
  // T-004 is the GLB export added in step 13. Cursor claims it and then completes it at the same
  // clock time, leaving one finished task in the demo.
  s.push_back(call(14, "", kCursor, "task_claim", Json{{"idrel", kVelmar}, {"task_id", "T-004"}}));
  s.push_back(call(15, "", kCursor, "task_complete",
                   Json{{"idrel", kVelmar}, {"task_id", "T-004"}, {"result", "head_v3.glb, 2.1 MB, normals checked"}}));
  // 47 minutes each: from 10:05 the three logs land at 10:52, 11:39 and 12:26.
  s.push_back(call(16, "+2820", kClaudeCode, "idrel_log", log_line(kVelmar, "did", kL4)));
  s.push_back(call(17, "+2820", kClaudeCode, "idrel_log", log_line(kVelmar, "found", kL5)));
  s.push_back(call(18, "+2820", kCodex, "idrel_log", log_line(kVelmar, "did", kL6)));
  s.push_back(call(19, "2026-11-24T08:40:00-05:00", kClaudeCode, "idrel_handoff",
                   Json{{"idrel", kVelmar},
                        {"summary", kS1},
                        {"next_steps", Json::array({"Rebuild head at true scale (T-001)", "Faceted gloves (T-002)",
                                                    "Key light pass after the gloves"})}}));
  // The single step on the computer's own time. Its lease of 1,440 minutes runs for a day from the
  // build; counted from a scripted date, it would end at a moment unrelated to when the demo is
  // opened.
  s.push_back(call(20, "now", kCursor, "task_claim",
                   Json{{"idrel", kVelmar}, {"task_id", "T-001"}, {"lease_minutes", 1440}}));
  // Must set a full date-time: it brings the clock back from "now" to the scripted day. An empty
  // or "+" value here would tie every later step to the time of the build.
  s.push_back(call(21, "2026-11-24T09:03:00-05:00", kClaudeCode, "idrel_create",
                   Json{{"title", "Ulvane"}, {"goal", "Free, local-only project memory that every AI can share."}}));
  // Both sections of this Idrel are replaced at 09:03, the time of its creation, because neither
  // step moves the clock.
  s.push_back(replace(22, "", kClaudeCode, kUlvane, "Rules", kR2));
  s.push_back(replace(23, "", kClaudeCode, kUlvane, "Current state", kS2));
  s.push_back(call(24, "", kClaudeCode, "idrel_decide", decide(kUlvane, kD3)));
  s.push_back(call(25, "", kClaudeCode, "idrel_decide", decide(kUlvane, kD4)));
  s.push_back(call(26, "", kClaudeCode, "idrel_decide", decide(kUlvane, kD5)));
  s.push_back(workflow(27, "", kClaudeCode, kUlvane, "launch-claude-job"));
  s.push_back(workflow(28, "", kClaudeCode, kUlvane, "connect-an-ai-tool"));
  s.push_back(call(29, "", kClaudeCode, "task_add", task(kUlvane, "Test the v0.2 app for two days", "p1")));
  s.push_back(call(30, "", kClaudeCode, "task_add", task(kUlvane, "Approve or skip the Grok bridge go-live", "p2")));
  s.push_back(call(31, "", kClaudeCode, "task_add", task(kUlvane, "Pick the default pyramid style", "p3")));
  // From 09:03, three steps of 21 minutes give 09:24, 09:45 and 10:06. The creations that follow
  // land at 10:36, 10:48, 10:57 and 11:02.
  s.push_back(call(32, "+1260", kClaudeCode, "idrel_log", log_line(kUlvane, "did", kL7)));
  s.push_back(call(33, "+1260", kClaudeCode, "idrel_log", log_line(kUlvane, "did", kL8)));
  s.push_back(call(34, "+1260", kGrok, "idrel_log", log_line(kUlvane, "did", kL9)));
  s.push_back(call(35, "+1800", kDesktop, "idrel_create",
                   Json{{"title", "Old Circuits Channel"}, {"goal", "Weekly long-form videos on retro computing."}}));
  s.push_back(replace(36, "", kDesktop, kCircuits, "Rules", kR3));
  s.push_back(workflow(37, "", kDesktop, kCircuits, "publish-video"));
  s.push_back(workflow(38, "", kDesktop, kCircuits, "record-voiceover"));
  s.push_back(call(39, "", kDesktop, "task_add", task(kCircuits, "Episode 12 script: the 1984 home computer boom", "p1")));
  s.push_back(call(40, "", kDesktop, "task_add", task(kCircuits, "Re-render episode 11 at 1440p60", "p2")));
  s.push_back(call(41, "", kDesktop, "idrel_log", log_line(kCircuits, "did", kL10)));
  s.push_back(call(42, "+720", kCodex, "idrel_create",
                   Json{{"title", "Y2K Reloaded"}, {"goal", "Short vertical clips about turn-of-the-century tech."}}));
  s.push_back(workflow(43, "", kCodex, kY2k, "render-a-short"));
  s.push_back(call(44, "", kCodex, "task_add", task(kY2k, "Five Shorts from episode 11", "p2")));
  s.push_back(call(45, "", kCodex, "idrel_log", log_line(kY2k, "did", kL11)));
  s.push_back(call(46, "+540", kClaudeCode, "idrel_create",
                   Json{{"title", "Home Lab"}, {"goal", "Backups and the small NAS, kept boring."}}));
  s.push_back(workflow(47, "", kClaudeCode, kHomeLab, "back-up-projects"));
  s.push_back(call(48, "", kClaudeCode, "idrel_log", log_line(kHomeLab, "did", kL12)));
  s.push_back(call(49, "+300", kCursor, "idrel_create",
                   Json{{"title", "Recipe Box"}, {"goal", "A tiny offline recipe app for the kitchen tablet."}}));
  // Carries on from the last number written by hand, 49. At two minutes a note from 11:02, the
  // first lands at 11:04 and the eleventh at 11:24, where the clock stays for the styles.
  int step = 50;
  for (std::string_view note : kInboxNotes) {
    s.push_back(call(step++, "+120", kCursor, "idrel_note", Json{{"idrel", kRecipes}, {"text", note}}));
  }
  return s;
}

// Built on the first call and shared from then on, so references and the pointers from
// find_workflow stay valid. Each row gives the name, title, triggers, steps and notes in the order
// of the struct's fields; the name is also the file's name and the key used in demo_script.
const std::vector<DemoWorkflow>& demo_workflows() {
  static const std::vector<DemoWorkflow> table = {
      {"render-stills",
       "Render stills",
       "render stills, beauty shots, turnaround renders",
       {"Open studio.blend and pick the camera rig", "Cycles at 128 samples, denoise on",
        "Check a 1080p frame before the 4K pass", "Save to ~/Renders/<date>"},
       {"Careful: the HDRI path breaks when the mount point changes", "Turnarounds use the 24-frame turntable rig"}},
      {"export-glb",
       "Export a model to GLB",
       "glb, gltf, export model, web viewer",
       {"Apply all transforms", "Export glTF binary, Draco off", "Open it in the web viewer and check normals"},
       {"Watch out: modifiers are not applied by default"}},
      {"launch-claude-job",
       "Launch a Claude job",
       "start a worker, headless claude, task brief, new job",
       {"Write claude_task.txt in a new dated job folder", "Run launch.sh (it removes ANTHROPIC_API_KEY)",
        "Watch claude.out.log and the status report"},
       {"Do not use bypassPermissions", "Never deploy from a worker job"}},
      {"connect-an-ai-tool",
       "Connect an AI tool",
       "connect, mcp config, setup prompt",
       {"Preview the change", "Back up the config", "Connect, then Test (23 tools)", "Undo restores the exact file"},
       {"Never hand-edit .claude.json while Claude Code runs"}},
      {"publish-video",
       "Publish a YouTube video",
       "upload, youtube, publish, chapters",
       {"Upload as private", "Add chapters, cards and the end screen", "Schedule for 9 AM ET"},
       {"Thumbnails must be 1280x720"}},
      {"record-voiceover",
       "Record a voiceover",
       "narration, voice over, microphone",
       {"Narrate from the final script", "Record at 48 kHz", "Normalize to -16 LUFS"},
       {"Turn off the fan before recording"}},
      {"render-a-short",
       "Render a Short",
       "short, vertical, 1440x2560, shorts",
       {"Cut to under 60 s", "Render 1440x2560 at 60 fps", "Check the safe zones on three frames"},
       {"Captions must stay inside the safe zone"}},
      {"back-up-projects",
       "Back up the projects",
       "backup, snapshot, archive drive",
       {"Close Blender and the editors", "rsync -a --delete ~/Projects/ to the archive drive", "Verify file counts"},
       {"Never back up onto the same drive"}},
  };
  return table;
}

// Puts the texts in as they are, without quoting: the commas inside `triggers` separate the
// entries of the bracketed list, so a trigger must not contain a comma or bracket of its own. For
// "render-a-short" the first step becomes "1. Cut to under 60 s". An empty list still leaves its
// heading.
std::string demo_workflow_text(const DemoWorkflow& w) {
  std::string out = fmt::format("---\ntriggers: [{}]\n---\n# {}\n## Steps\n", w.triggers, w.title);
  int n = 1;
  for (std::string_view step : w.steps) out += fmt::format("{}. {}\n", n++, step);
  out += "## Notes\n";
  for (std::string_view note : w.notes) out += fmt::format("- {}\n", note);
  return out;
}

// The one way a bot's step reaches the Core. The caller is made anew each time, but its session
// name depends on the bot alone, so every call by one bot shares a session. On failure the tool
// and its arguments go into the message, which is enough to find the row in demo_script.
std::expected<Json, std::string> demo_call(Core& core, std::string_view bot, std::string_view tool, const Json& args) {
  const Caller caller = with_session(caller_new(bot), fmt::format("demo-{}", bot));
  auto reply = submit_call(core, tool, args, caller);
  if (!reply) return std::unexpected(fmt::format("demo {} {}: {}", tool, json_compact(args), core_error_display(reply.error())));
  return std::move(*reply);
}

std::expected<void, std::string> demo_replace_section(Core& core, std::string_view bot, std::string_view idrel,
                                                      std::string_view section, std::string_view content) {
  // Read and update run back to back as the same bot, with no other step between them, so the hash
  // still describes the section when the update arrives.
  auto read = demo_call(core, bot, "idrel_read", Json{{"idrel", idrel}, {"path", "idrel.md"}, {"section", section}});
  if (!read) return std::unexpected(std::move(read.error()));
  // A reply without a hash sends an explicit null as `base_hash`; the key is not left out.
  Json hash = read->contains("hash") ? (*read)["hash"] : Json(nullptr);
  auto updated = demo_call(core, bot, "idrel_update",
                           Json{{"idrel", idrel},
                                {"path", "idrel.md"},
                                {"section", section},
                                {"content", content},
                                {"mode", "replace"},
                                {"base_hash", std::move(hash)}});
  if (!updated) return std::unexpected(std::move(updated.error()));
  return {};
}

// Renders the workflow and writes it in one call, without the read that demo_replace_section
// needs. For "export-glb" the path is workflows/export-glb.md.
std::expected<void, std::string> demo_write_workflow(Core& core, std::string_view bot, std::string_view idrel,
                                                     const DemoWorkflow& workflow) {
  auto written = demo_call(core, bot, "idrel_write",
                           Json{{"idrel", idrel},
                                {"path", fmt::format("workflows/{}.md", workflow.name)},
                                {"content", demo_workflow_text(workflow)}});
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

std::expected<void, std::string> build_demo_library(const fs::path& folder, const DemoOptions& options) {
  // An existing Library counts as success, so calling this at every start is harmless; the caller
  // cannot tell from the result whether anything was built.
  if (projects_hold_anything(folder)) return {};
  auto start = parse_rfc3339(kStart);
  // Set before the Library opens, so opening already sees the scripted start and not the
  // computer's time. The pointer is shared because both the Core and the loop below need the
  // clock.
  auto clock = std::make_shared<SettableClock>(*start);
  auto opened = open_library(folder, demo_access_options(options), clock);
  if (!opened) return std::unexpected(core_error_display(opened.error()));
  // The one handle: leaving this function by any path closes the writer and frees the lock.
  std::shared_ptr<Core> core = std::move(*opened);
  for (const DemoStep& step : demo_script()) {
    // Time first, then the call: swapped, each step would carry the time of the one before it.
    if (auto moved = move_clock(*clock, step.clock, options); !moved) return moved;
    if (auto played = play(*core, step); !played) return played;
  }
  // The styles are set as the app itself, through submit_admin and not demo_call, so they belong
  // to no bot's session.
  const Caller app = caller_new("Ulvane app");
  // The first entry names no Idrel; the other two each set the style of the one they name. Both
  // must exist by now, which is why this follows the script.
  const Json styles[] = {Json{{"style", "classic"}}, Json{{"idrel", kUlvane}, {"style", "gold"}},
                         Json{{"idrel", kVelmar}, {"style", "retro-crt"}}};
  for (const Json& args : styles) {
    if (auto set = submit_admin(*core, "set_style", args, app); !set) {
      return std::unexpected(core_error_display(set.error()));
    }
  }
  // No later change comes along to close the last batch, and the long window will not do it
  // either, so it is closed here, before the handle is released.
  if (auto flushed = submit_history_flush(*core); !flushed) return std::unexpected(core_error_display(flushed.error()));
  return {};
}

}  // namespace ulvane
