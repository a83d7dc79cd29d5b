// The remote endpoint's hot paths, in one run:
//  - find_token_by_secret over 1, 100 and 1,000 tokens for a secret of the first token, of the last and
//    of none: at 1,000 tokens the three should be within 5% of each other (every token is hashed, so the
//    time does not tell which matched), and the cost linear in the count;
//  - touch_token_last_used in a minute already recorded, against load_remote_config alone (at most 1.5x:
//    it must not save);
//  - append_audit from 8 threads against a bare append of the same line from 8 threads (p50 at most 2x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bridge/audit_entry.hpp"
#include "bridge/audit_log.hpp"
#include "bridge/bridge_state.hpp"
#include "bridge/remote_config.hpp"
#include "bridge/token_secret.hpp"
#include "bridge/token_store.hpp"
#include "core/formats/library_layout.hpp"
#include "core/store/library_files.hpp"
#include "platform/append_file.hpp"

namespace {

using namespace ulvane;
namespace fs = std::filesystem;
using Mono = std::chrono::steady_clock;

double micros(Mono::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double p50(std::vector<double> us) {
  if (us.empty()) return 0;
  std::sort(us.begin(), us.end());
  return us[us.size() / 2];
}

struct TempLibrary {
  TempLibrary() {
    std::random_device rd;
    root = fs::temp_directory_path() / ("ulvane-bridge-bench-" + std::to_string(rd()));
    fs::create_directories(root);
    (void)ensure_library_dirs(root);
  }
  ~TempLibrary() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
};

// A record of `count` tokens built in memory, each with its own salt and hash, and the secrets.
struct Tokens {
  RemoteConfig config;
  std::vector<std::string> secrets;
};
Tokens make_tokens(int count) {
  Tokens t;
  for (int i = 0; i < count; ++i) {
    TokenRecord r;
    r.id = "tok-" + std::to_string(i);
    r.name = "Token " + std::to_string(i);
    r.scope = "read-write";
    r.salt = *random_hex(16);
    std::string secret = std::string(kTokenSecretPrefix).append(*random_hex(24));
    r.hash = token_hash(r.salt, secret);
    r.created = "2026-12-15T09:00:00Z";
    t.config.tokens.push_back(std::move(r));
    t.secrets.push_back(std::move(secret));
  }
  return t;
}

void BM_FindTokenBySecret(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const Tokens tokens = make_tokens(count);
  const std::string none = std::string(kTokenSecretPrefix).append(*random_hex(24));
  const std::string* const cases[] = {&tokens.secrets.front(), &tokens.secrets.back(), &none};
  std::vector<double> us[3];
  for (auto _ : state) {
    for (int c = 0; c < 3; ++c) {
      const auto a = Mono::now();
      auto found = find_token_by_secret(tokens.config, *cases[c]);
      benchmark::DoNotOptimize(found);
      us[c].push_back(micros(Mono::now() - a));
    }
  }
  const double first = p50(us[0]), last = p50(us[1]), missing = p50(us[2]);
  state.counters["first_p50_us"] = first;
  state.counters["last_p50_us"] = last;
  state.counters["none_p50_us"] = missing;
  state.counters["spread"] = std::max({first, last, missing}) / std::min({first, last, missing});
  state.counters["none_us_per_token"] = missing / count;
}
BENCHMARK(BM_FindTokenBySecret)->Arg(1)->Arg(100)->Arg(1000)->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_TouchInARecordedMinute(benchmark::State& state) {
  TempLibrary lib;
  auto issued = create_token(lib.root, "Bench", "read-write", std::nullopt, {}, std::nullopt);
  if (!issued) {
    state.SkipWithError("create_token failed");
    return;
  }
  const std::string id = issued->view.id;
  const std::string minute = "2026-12-15T09:30";
  touch_token_last_used_at(lib.root, id, minute);  // the minute is on record from here on
  std::vector<double> touch_us, load_us;
  for (auto _ : state) {
    auto a = Mono::now();
    touch_token_last_used_at(lib.root, id, minute);
    touch_us.push_back(micros(Mono::now() - a));
    a = Mono::now();
    auto loaded = load_remote_config(lib.root);
    benchmark::DoNotOptimize(loaded);
    load_us.push_back(micros(Mono::now() - a));
  }
  state.counters["touch_p50_us"] = p50(touch_us);
  state.counters["load_p50_us"] = p50(load_us);
  state.counters["touch_over_load"] = p50(touch_us) / p50(load_us);
}
BENCHMARK(BM_TouchInARecordedMinute)->Iterations(500)->Unit(benchmark::kMicrosecond);

// 8 threads each writing `per_thread` lines through `append`; the p50 of one line's time.
template <class Append>
double eight_threads(int per_thread, Append append) {
  std::vector<std::vector<double>> us(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        const auto a = Mono::now();
        append();
        us[t].push_back(micros(Mono::now() - a));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<double> all;
  for (auto& v : us) all.insert(all.end(), v.begin(), v.end());
  return p50(std::move(all));
}

void BM_AuditFromEightThreads(benchmark::State& state) {
  TempLibrary lib;
  auto bridge = new_bridge_state(lib.root, 8765, {});
  AuditEntry entry = new_audit_entry(AuditSource::loopback);
  entry.method = "tools/call";
  entry.tool = "idrel_log";
  entry.idrel = "bench";
  const std::string line = audit_line(entry);
  const fs::path bare = lib.root / "bare.log";
  double audit = 0, floor = 0;
  for (auto _ : state) {
    audit = eight_threads(2000, [&] { (void)append_audit(*bridge, Mono::now(), entry, BridgeResponse{}); });
    floor = eight_threads(2000, [&] { (void)platform::append_to_file(bare, line, platform::AppendMode::owner_only); });
    std::error_code ec;
    fs::remove(remote_audit_path(lib.root), ec);
    fs::remove(remote_audit_previous_path(lib.root), ec);
    fs::remove(bare, ec);
  }
  state.counters["audit_p50_us"] = audit;
  state.counters["bare_p50_us"] = floor;
  state.counters["audit_over_bare"] = audit / floor;
}
BENCHMARK(BM_AuditFromEightThreads)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
