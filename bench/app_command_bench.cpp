// The app's operations through app_command beside the same Backend calls made directly, Local (this
// process holds the Library) and Forwarding (a second AppCore in this process forwards over the
// Library pipe), p50 and p99 of each, in one run. Targets: a forwarding operation at most 1.1x its
// call; a view at most 1.2x the sum of its calls; `log` of 48 months at most 2.2x 24 months. And
// connect_status on a real profile with a 10 MB ~/.claude.json: unchecked at most 0.1x checked.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "appkit/app_command.hpp"
#include "appkit/app_core.hpp"
#include "appkit/app_start.hpp"
#include "bench_library.hpp"

using namespace ulvane;
using namespace ulvane::bench;

namespace {

namespace fs = std::filesystem;

// Rounds for the single-call operations; the views that make several calls run a third of this,
// 20.
constexpr int kRounds = 60;

// The two sides of one comparison. For connect_status at the end, `op` holds the unchecked run and
// `direct` the checked one.
struct Pair {
  std::string what;
  Percentiles op, direct;
};

// The operation and its direct calls in turn, so that a change in the machine's load falls on both alike.
Pair paired(std::string what, int rounds, const std::function<bool()>& op, const std::function<bool()>& direct) {
  std::vector<double> op_us, direct_us;
  // Times one call and stores the sample. A failure ends the whole program, because a call that
  // fails early would otherwise count as a fast one.
  auto once = [](const std::function<bool()>& f, std::vector<double>& us) {
    const auto t0 = Mono::now();
    if (!f()) {
      std::fprintf(stderr, "a call failed\n");
      std::exit(1);
    }
    us.push_back(micros(Mono::now() - t0));
  };
  for (int i = 0; i < rounds; ++i) {
    // Even rounds run the operation first and odd rounds the direct calls, so neither side always
    // profits from caches the other has just warmed.
    if (i % 2 == 0) {
      once(op, op_us);
      once(direct, direct_us);
    } else {
      once(direct, direct_us);
      once(op, op_us);
    }
  }
  return {std::move(what), percentiles(std::move(op_us)), percentiles(std::move(direct_us))};
}

// Replaces whatever the file held. The temporary stream closes at the end of its statement, so the
// text has been handed to the system before the function returns.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Forty entries for one month. The day is 1 + i % 28, which stays valid in February too: i = 27
// gives day 28, i = 28 wraps to day 1 and i = 40 gives day 13, so the dates don't run in order.
std::string month_text(int year, int month) {
  std::string s = fmt::format("# Log {}-{:02}\n\n", year, month);
  for (int i = 1; i <= 40; ++i) {
    s += fmt::format("- {}-{:02}-{:02} 09:00 \xC2\xB7 claude-code \xC2\xB7 did \xC2\xB7 Step {} of the month's work\n", year,
                     month, 1 + i % 28, i);
  }
  return s;
}

// Exits on failure, since every later step needs the id.
std::string make_idrel(AppCore& core, const std::string& title) {
  auto made = app_command(core, "idrel_create", Json{{"title", title}});
  if (!made) {
    std::fprintf(stderr, "idrel_create: %s\n", made.error().c_str());
    std::exit(1);
  }
  return (*made)["idrel"];
}

// Runs each comparison on one AppCore. The order of the pushes matters: report() takes the
// 24-month log from index 3 and the 48-month log from index 4.
std::vector<Pair> measure(AppCore& core, const std::string& main_id, const std::string& log24, const std::string& log48,
                          const std::string& flows) {
  // Both sides use this same Backend and caller, so what they differ in is the work app_command
  // does around the calls.
  Backend& b = *core.backend;
  const Caller& who = core.caller;
  auto call = [&](std::string_view tool, Json args) { return b.route_call(tool, std::move(args), who).has_value(); };
  auto admin = [&](std::string_view cmd, Json args) { return b.route_admin(cmd, std::move(args), who).has_value(); };
  auto op = [&](std::string_view name, Json args) { return app_command(core, name, args).has_value(); };
  // The direct counterpart of the log and workflow views: one listing of the Idrel, then one
  // idrel_read for each file under the prefix. It stops at the first failure, which paired() turns
  // into an exit.
  auto files_then_reads = [&](const std::string& id, std::string_view prefix) {
    auto files = b.route_admin("files", Json{{"idrel", id}}, who);
    if (!files) return false;
    for (const Json& f : (*files)["files"]) {
      const std::string path = f.value("path", "");
      if (!path.starts_with(prefix)) continue;
      // Keeps only paths as long as a month file's: "log/2022-01.md" is 4 + 7 + 3 = 14 characters.
      if (prefix == "log/" && path.size() != 14) continue;
      if (!call("idrel_read", Json{{"idrel", id}, {"path", path}})) return false;
    }
    return true;
  };
  std::vector<Pair> out;
  out.push_back(paired("brief", kRounds, [&] { return op("brief", Json{{"idrel", main_id}}); },
                       [&] { return call("idrel_brief", Json{{"idrel", main_id}, {"max_tokens", 2400}}); }));
  out.push_back(paired("search", kRounds, [&] { return op("search", Json{{"query", "month work"}}); },
                       [&] { return call("idrel_search", Json{{"query", "month work"}, {"limit", 30}}); }));
  // The direct side is three calls in a row; && makes the first failure fail the sample.
  out.push_back(paired("idrels (200)", kRounds / 3, [&] { return op("idrels", Json::object()); }, [&] {
    return call("idrel_list", Json{{"status", "active"}}) && admin("styles", Json::object()) &&
           admin("pending", Json::object());
  }));
  out.push_back(paired("log (24 months)", kRounds / 3, [&] { return op("log", Json{{"idrel", log24}}); },
                       [&] { return files_then_reads(log24, "log/"); }));
  out.push_back(paired("log (48 months)", kRounds / 3, [&] { return op("log", Json{{"idrel", log48}}); },
                       [&] { return files_then_reads(log48, "log/"); }));
  out.push_back(paired("workflows (30)", kRounds / 3, [&] { return op("workflows", Json{{"idrel", flows}}); },
                       [&] { return files_then_reads(flows, "workflows/"); }));
  return out;
}

void report(const char* mode, const std::vector<Pair>& pairs) {
  std::printf("%s\n", mode);
  for (const Pair& p : pairs) {
    std::printf("  %-17s app_command p50 %9.0f us p99 %9.0f us | direct p50 %9.0f us p99 %9.0f us | ratio p50 %.2fx\n",
                p.what.c_str(), p.op.p50_us, p.op.p99_us, p.direct.p50_us, p.direct.p99_us,
                p.direct.p50_us > 0 ? p.op.p50_us / p.direct.p50_us : 0.0);
  }
  // Compares the two log views with each other rather than with their direct calls, to show how
  // the cost grows when the months double.
  std::printf("  log 48/24 months (app_command p50): %.2fx (target <= 2.2x)\n", pairs[4].op.p50_us / pairs[3].op.p50_us);
}

}  // namespace

int main() {
  // The process id keeps runs going on at the same time in separate folders. The pipe directory
  // below it is set before the first AppCore starts, so both AppCores see the same one.
  const fs::path root = fs::temp_directory_path() / fmt::format("ulvane-app-command-bench-{}", ::getpid());
  const fs::path lib = root / "Library";
  ::setenv("ULVANE_PIPE_DIR", (root / "pipes").c_str(), 1);
  auto local = start_app_core(lib, "/usr/bin/true", std::nullopt, false);
  app_start(local);
  const std::string main_id = make_idrel(*local, "Main");
  for (int i = 0; i < 197; ++i) make_idrel(*local, fmt::format("Card {}", i));
  const std::string log24 = make_idrel(*local, "Log 24"), log48 = make_idrel(*local, "Log 48"), flows = make_idrel(*local, "Flows");
  // Month 0 is 2022-01, month 12 is 2023-01 and month 47 is 2025-12. The first 24 go to both
  // Idrels with the same text, so the longer log is the shorter one plus two more years.
  for (int m = 0; m < 48; ++m) {
    const std::string text = month_text(2022 + m / 12, 1 + m % 12);
    const std::string name = fmt::format("log/{}-{:02}.md", 2022 + m / 12, 1 + m % 12);
    if (m < 24) write_file(idrel_dir(lib, log24) / name, text);
    write_file(idrel_dir(lib, log48) / name, text);
  }
  for (int i = 0; i < 30; ++i) {
    write_file(idrel_dir(lib, flows) / fmt::format("workflows/flow-{:02}.md", i),
               fmt::format("# Flow {}\n\n## When\n- a release\n\n## Steps\n1. Build\n2. Ship\n\n## Gotchas\n- caches\n", i));
  }
  report("Local", measure(*local, main_id, log24, log48, flows));

  // Started while `local` still holds the same Library, which is what should make this one
  // forward.
  auto forwarding = start_app_core(lib, "/usr/bin/true", std::nullopt, false);
  app_start(forwarding);
  // Without this check, a second AppCore in another mode would have its numbers printed under the
  // Forwarding heading.
  if (library_status(*forwarding)["mode"] != "forwarding") {
    std::fprintf(stderr, "the second AppCore does not forward\n");
    return 1;
  }
  report("Forwarding", measure(*forwarding, main_id, log24, log48, flows));
  // The forwarding AppCore goes first, while the one it forwards to is still there.
  app_release(*forwarding);
  app_release(*local);

  // connect_status on a real profile whose ~/.claude.json is 10 MB.
  const fs::path home = root / "home";
  std::string big = "{\"projects\":{";
  // The shift binds tighter than the comparison, so entries are added until the text reaches 10 x
  // 2^20 = 10,485,760 bytes. Entry 0 gets no leading comma and the closing braces follow after the
  // loop, which keeps the JSON valid.
  for (int i = 0; big.size() < 10u << 20; ++i) big += fmt::format("{}\"/p/{}\":{{\"history\":[\"{}\"]}}", i ? "," : "", i, std::string(200, 'x'));
  big += "},\"mcpServers\":{}}";
  write_file(home / ".claude.json", big);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  // Created only after HOME and XDG_CONFIG_HOME point into the bench's folder, so the profile it
  // works on is the one just written and not the user's own.
  auto real = start_app_core(lib, "/usr/bin/true", std::nullopt, false);
  const Pair status = paired(
      "connect_status", 20, [&] { return app_command(*real, "connect_status", Json::object()).has_value(); },
      [&] { return app_command(*real, "connect_status", Json{{"check_claude", true}}).has_value(); });
  const Percentiles& unchecked = status.op;
  const Percentiles& checked = status.direct;
  std::printf("connect_status, 10 MB ~/.claude.json: unchecked p50 %.0f us, checked p50 %.0f us, ratio %.3fx (target <= 0.1x)\n",
              unchecked.p50_us, checked.p50_us, unchecked.p50_us / checked.p50_us);
  // With an error code, a failed removal doesn't throw, and the run still ends with 0 once its
  // results are printed.
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
