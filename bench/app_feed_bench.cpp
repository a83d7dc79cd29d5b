// The app's feed and start, measured in one run (release build):
//  - seeding the ring from activity.log of 100 MB and of 200 MB beside a plain read of the same file
//    in the same pieces, and the peak memory the 200 MB seeding adds;
//  - the feed's conversion of Engine records (event, ring, broadcast to a receiver that reads one in
//    a hundred), and the memory after 100,000 and after 1,000,000 of them;
//  - a producer recording into the Engine's event log of the app's Backend (the events thread feeding a
//    subscriber that reads one event per 100 ms) against the event log of a plain Backend, paced at
//    10,000 events/s and then flat out (target: p50 and p99 at most 1.2x);
//  - a one-line idrel_log through the app's Backend (the events thread feeding a subscriber that reads
//    one event per 100 ms) against the same call through a plain Backend (target: p50 at most 1.1x);
//  - stop_remote with the local endpoint and a link to a test relay on loopback.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../tests/support/test_relay.hpp"
#include "appkit/activity_feed.hpp"
#include "appkit/activity_seed.hpp"
#include "appkit/app_core.hpp"
#include "appkit/app_start.hpp"
#include "appkit/remote_control.hpp"
#include "bench_library.hpp"
#include "bridge/remote_config.hpp"
#include "core/access/backend.hpp"
#include "platform/file_read.hpp"

namespace {

using namespace ulvane;
using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_of(const std::function<void()>& f) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Steady::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Steady::now() - t0).count());
  }
  return best;
}

long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

long rss_kb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void write_log(const fs::path& file, std::size_t bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::size_t written = 0;
  for (std::size_t n = 0; written < bytes; ++n) {
    const std::string line = fmt::format(
        R"({{"kind":"write","at":"2026-12-16T09:{:02}:{:02}+01:00","bot":"Claude Code","idrel":"site","tool":"idrel_log","detail":"logged line {} of the day's work on the importer"}})"
        "\n",
        n / 60 % 60, n % 60, n);
    out << line;
    written += line.size();
  }
}

// `rounds` of ten one-line logs into a new Idrel on each Backend in turn; the p50 of each.
std::pair<double, double> log_p50s(Backend& plain, Backend& app, int rounds) {
  const Caller caller = caller_new("Bench Bot");
  auto idrel = [&](Backend& b) {
    auto made = b.route_call("idrel_create", Json{{"title", "Bench"}}, caller);
    return made ? (*made)["idrel"].get<std::string>() : std::string();
  };
  const std::string plain_id = idrel(plain), app_id = idrel(app);
  std::vector<double> plain_us, app_us;
  auto ten = [&](Backend& b, const std::string& id, std::vector<double>& out, int round) {
    for (int i = 0; i < 10; ++i) {
      const auto t0 = bench::Mono::now();
      (void)b.route_call("idrel_log", Json{{"idrel", id}, {"text", fmt::format("line {} of round {}", i, round)}}, caller);
      out.push_back(bench::micros(bench::Mono::now() - t0));
    }
  };
  for (int r = 0; r < rounds; ++r) {
    ten(plain, plain_id, plain_us, r);
    ten(app, app_id, app_us, r);
  }
  return {bench::percentiles(plain_us).p50_us, bench::percentiles(app_us).p50_us};
}

// The Engine's event log of a Backend's local Core.
EventLog& event_log_of(Backend& backend) {
  auto mode = backend.current_mode();
  if (!mode || !mode->core) {
    fmt::print(stderr, "no local Core for the producer\n");
    std::exit(1);
  }
  return mode->core->context()->events;
}

// One record_event per Backend in turn, `n` of each, every pair `gap` after the last (none: flat out).
void record_pairs(EventLog& plain, EventLog& app, std::size_t n, std::chrono::microseconds gap,
                  std::vector<double>& plain_us, std::vector<double>& app_us) {
  ActivityRecord record{EventKind::write, "2026-12-16T09:05:00+01:00", "Bench Bot", std::string("site"), "idrel_log",
                        "logged a line of the day's work"};
  const auto start = bench::Mono::now();
  for (std::size_t i = 0; i < n; ++i) {
    if (gap.count() > 0) {
      const auto due = start + gap * i;
      while (bench::Mono::now() < due) {
      }
    }
    // Alternate which goes first, so neither always finds the caches warm from the other.
    for (int k = 0; k < 2; ++k) {
      const bool app_turn = (k == 0) == (i % 2 == 0);
      const auto t0 = bench::Mono::now();
      record_event(app_turn ? app : plain, record);
      (app_turn ? app_us : plain_us).push_back(bench::micros(bench::Mono::now() - t0));
    }
  }
}

void producer_beside_feed(Backend& plain, Backend& app) {
  EventLog& plain_log = event_log_of(plain);
  EventLog& app_log = event_log_of(app);
  auto report = [](const char* how, std::vector<double> plain_us, std::vector<double> app_us) {
    const auto p = bench::percentiles(std::move(plain_us)), a = bench::percentiles(std::move(app_us));
    fmt::print("producer {}: p50 {:.1f} us with the app hook, {:.1f} us without ({:.2f}x); p99 {:.1f} us, {:.1f} us "
               "({:.2f}x) (target <= 1.2)\n",
               how, a.p50_us, p.p50_us, a.p50_us / p.p50_us, a.p99_us, p.p99_us, a.p99_us / p.p99_us);
  };
  std::vector<double> plain_us, app_us;
  record_pairs(plain_log, app_log, 2000, std::chrono::microseconds(100), plain_us, app_us);  // warm-up
  plain_us.clear();
  app_us.clear();
  record_pairs(plain_log, app_log, 30000, std::chrono::microseconds(100), plain_us, app_us);
  report("at 10,000/s", std::move(plain_us), std::move(app_us));
  plain_us.clear();
  app_us.clear();
  record_pairs(plain_log, app_log, 200000, std::chrono::microseconds(0), plain_us, app_us);
  report("flat out", std::move(plain_us), std::move(app_us));
}

void feed_beside_calls(const fs::path& dir) {
  const fs::path plain_lib = dir / "plain", app_lib = dir / "app";
  fs::create_directories(plain_lib);
  fs::create_directories(app_lib);
  Backend plain(plain_lib, "bench");
  (void)plain.current_mode();
  auto core = start_app_core(app_lib, "ulvane-mcp", std::nullopt, false);
  (void)app_start(core);
  ActivityReceiver rx = subscribe_activity(*core);
  std::atomic<bool> done{false};
  std::thread slow([&] {
    while (!done) {
      (void)rx.try_receive();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  producer_beside_feed(plain, *core->backend);
  (void)log_p50s(plain, *core->backend, 2);  // warm-up
  const auto [plain_p50, app_p50] = log_p50s(plain, *core->backend, 100);
  fmt::print("idrel_log: p50 {:.0f} us beside the feed, {:.0f} us without ({:.2f}x, target <= 1.1)\n", app_p50,
             plain_p50, app_p50 / plain_p50);
  done = true;
  slow.join();

  // stop_remote: the endpoint (no call in flight) and a link connected to a relay on loopback.
  testing::TestRelay relay;
  ::setenv("ULVANE_RELAY_BASE", relay.base().c_str(), 1);
  RemoteConfig config = remote_config_or_default(app_lib);
  config.enabled = true;
  config.port = 0;
  (void)save_remote_config(app_lib, config);
  std::vector<double> stop_us;
  for (std::size_t i = 1; i <= 10; ++i) {
    if (!start_remote(core) || !relay.wait_opened(i)) break;
    const auto t0 = bench::Mono::now();
    stop_remote(*core);
    stop_us.push_back(bench::micros(bench::Mono::now() - t0));
  }
  const auto stops = bench::percentiles(stop_us);
  fmt::print("stop_remote: {} runs, p50 {:.1f} ms, slowest {:.1f} ms\n", stop_us.size(), stops.p50_us / 1000,
             stop_us.empty() ? 0.0 : *std::max_element(stop_us.begin(), stop_us.end()) / 1000);
  app_release(*core);
  plain.release();
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / fmt::format("ulvane-appkit-bench-{}", ::getpid());
  fs::create_directories(dir);
  const fs::path small = dir / "100.log", large = dir / "200.log";
  write_log(small, 100u << 20);
  write_log(large, 200u << 20);

  const long peak_before = peak_rss_kb();
  std::size_t kept = 0;
  const double seed_large = seconds_of([&] { kept = activity_seed(large).size(); });
  const long peak_growth = peak_rss_kb() - peak_before;
  const double seed_small = seconds_of([&] { (void)activity_seed(small); });
  std::size_t bytes = 0;
  const double plain_large = seconds_of([&] {
    (void)platform::read_file_pieces(large, 1u << 16, [&](std::string_view piece) { bytes += piece.size(); });
  });
  fmt::print("seeding: 100 MB {:.3f} s, 200 MB {:.3f} s ({} kept), plain read of 200 MB {:.3f} s\n", seed_small,
             seed_large, kept, plain_large);
  fmt::print("seeding: 200 MB / 100 MB = {:.2f} (target <= 2.2), 200 MB / plain read = {:.2f} (target <= 2)\n",
             seed_large / seed_small, seed_large / plain_large);
  fmt::print("seeding: peak RSS growth {:.1f} MB (target < 16)\n", peak_growth / 1024.0);

  ActivityRing ring;
  ActivitySender sender = ActivitySender::open(kActivityChannel);
  auto slow = sender.subscribe();
  ActivityRecord record{EventKind::write, "2026-12-16T09:05:00+01:00", "Claude Code", std::string("site"), "idrel_log",
                        "logged a line of the day's work"};
  auto feed = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      ActivityEvent event = activity_event(record);
      record_activity(ring, event);
      (void)broadcast_event(sender, std::move(event));
      if (i % 100 == 0) (void)slow.try_receive();
    }
  };
  const auto t0 = Steady::now();
  feed(100000);
  const double first = std::chrono::duration<double>(Steady::now() - t0).count();
  const long rss_100k = rss_kb();
  feed(900000);
  const long rss_1m = rss_kb();
  fmt::print("feed: {:.0f} events/s converted (target >= 50,000)\n", 100000 / first);
  fmt::print("feed: RSS after 100,000 events {} kB, after 1,000,000 {} kB ({:+.1f}%, target within 5%)\n", rss_100k,
             rss_1m, 100.0 * (rss_1m - rss_100k) / rss_100k);
  feed_beside_calls(dir);
  fs::remove_all(dir);
  return 0;
}
