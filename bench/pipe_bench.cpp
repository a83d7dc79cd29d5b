// What forwarding over the Library pipe costs. One run starts a holder process (this program with
// --hold) on a fresh Library, then forwards idrel_ping, a one-line idrel_log and a 500 KB idrel_read to
// it from here, and has the holder time the same calls on its own Backend, interleaved call by call.
// The summary at the end gives forwarded p50 / holder p50 for each call.
// Goals: at most 2x for idrel_ping, at most 1.2x for idrel_log.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "core/access/backend.hpp"
#include "core/base/json_text.hpp"
#include "core/base/caller.hpp"

using namespace ulvane;
using SteadyClock = std::chrono::steady_clock;

namespace {

// ---- the holder process ----

int run_holder(const char* library) {
  Backend backend(library, "ulvane-bench");
  auto mode = backend.current_mode();
  if (!mode || mode->word() != "local") {
    std::cout << "not-local" << std::endl;
    return 1;
  }
  std::cout << "ready" << std::endl;
  Caller caller = caller_new("Bench holder");
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    // "<tool> <json args>": run the call here and answer the nanoseconds it took.
    auto space = line.find(' ');
    std::string tool = line.substr(0, space);
    auto args = parse_json(space == std::string::npos ? "{}" : line.substr(space + 1));
    auto t0 = SteadyClock::now();
    auto r = backend.route_call(tool, args ? *args : Json::object(), caller);
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - t0).count();
    std::cout << (r ? ns : -1) << std::endl;
  }
  backend.release();
  return 0;
}

// ---- the forwarding side ----

struct Holder {
  pid_t pid = -1;
  FILE* to = nullptr;
  FILE* from = nullptr;

  bool start(const std::string& self, const std::string& library) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execl(self.c_str(), self.c_str(), "--hold", library.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to = ::fdopen(in[1], "w");
    from = ::fdopen(out[0], "r");
    return read_line() == "ready";
  }
  std::string read_line() {
    char buf[256];
    if (!std::fgets(buf, sizeof buf, from)) return {};
    std::string s(buf);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  long long time_call(const std::string& tool, const std::string& args) {
    std::fprintf(to, "%s %s\n", tool.c_str(), args.c_str());
    std::fflush(to);
    return std::stoll(read_line());
  }
  void stop() {
    if (pid <= 0) return;
    std::fprintf(to, "quit\n");
    std::fflush(to);
    std::fclose(to);
    std::fclose(from);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

struct Setup {
  std::filesystem::path dir;
  Holder holder;
  std::unique_ptr<Backend> forwarder;
  std::string idrel;
  std::map<std::string, std::vector<double>> samples;  // benchmark name -> microseconds
};

Setup* g = nullptr;

std::string ping_args() { return "{}"; }
std::string log_args() { return R"({"idrel":")" + g->idrel + R"(","text":"Benchmark line: one short entry."})"; }
std::string read_args() { return R"({"idrel":")" + g->idrel + R"(","path":"notes/big.md"})"; }

double p50(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// One benchmark per call: each iteration runs the call once in the holder (timed there) and once
// forwarded from here, so both see the same Library state and the same machine load. The iteration
// time is the forwarded call's; the counters give both p50s and their ratio.
void paired(benchmark::State& state, const std::string& name, const std::string& tool, const std::string& args) {
  auto& held = g->samples[name + "_holder"];
  auto& forwarded = g->samples[name + "_forwarded"];
  Json parsed = *parse_json(args);
  Caller caller = caller_new("Bench");
  for (auto _ : state) {
    long long holder_ns = g->holder.time_call(tool, args);
    if (holder_ns < 0) {
      state.SkipWithError("the holder's call failed");
      return;
    }
    auto t0 = SteadyClock::now();
    auto r = g->forwarder->route_call(tool, parsed, caller);
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - t0).count();
    if (!r) {
      state.SkipWithError(core_error_display(r.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
    state.SetIterationTime(static_cast<double>(ns) / 1e9);
    held.push_back(static_cast<double>(holder_ns) / 1e3);
    forwarded.push_back(static_cast<double>(ns) / 1e3);
  }
  double h = p50(held), f = p50(forwarded);
  state.counters["holder_p50_us"] = h;
  state.counters["forwarded_p50_us"] = f;
  state.counters["ratio"] = h > 0 ? f / h : 0;
}

void BM_ping(benchmark::State& s) { paired(s, "ping", "idrel_ping", ping_args()); }
void BM_log_one_line(benchmark::State& s) { paired(s, "log", "idrel_log", log_args()); }
void BM_read_500k(benchmark::State& s) { paired(s, "read", "idrel_read", read_args()); }

BENCHMARK(BM_ping)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5000);
BENCHMARK(BM_log_one_line)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);
BENCHMARK(BM_read_500k)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

// 500 KB of plain prose lines (nothing that looks like a secret).
std::string big_text() {
  std::string t = "# Big notes\n\n";
  for (int i = 0; t.size() < 500 * 1024; ++i) {
    t += "Line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog near the river bank.\n";
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--hold") return run_holder(argv[2]);

  Setup setup;
  g = &setup;
  std::string tmpl = "/tmp/ulv-bench-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return 1;
  setup.dir = tmpl;
  std::filesystem::path lib = setup.dir / "lib";
  ::setenv("ULVANE_PIPE_DIR", (setup.dir / "sock").c_str(), 1);
  ::signal(SIGPIPE, SIG_IGN);

  std::string self = std::filesystem::canonical("/proc/self/exe").string();
  if (!setup.holder.start(self, lib.string())) {
    std::cerr << "pipe_bench: the holder process did not start\n";
    return 1;
  }
  setup.forwarder = std::make_unique<Backend>(lib, "ulvane-bench-fwd");
  auto mode = setup.forwarder->current_mode();
  if (!mode || mode->word() != "forwarding") {
    std::cerr << "pipe_bench: this process is not forwarding\n";
    setup.holder.stop();
    return 1;
  }
  auto created = setup.forwarder->route_call("idrel_create", Json{{"title", "Bench"}}, caller_new("Bench"));
  if (!created) {
    std::cerr << "pipe_bench: " << core_error_display(created.error()) << "\n";
    setup.holder.stop();
    return 1;
  }
  setup.idrel = (*created)["idrel"].get<std::string>();
  std::filesystem::create_directories(lib / "projects" / setup.idrel / "notes");
  std::ofstream(lib / "projects" / setup.idrel / "notes" / "big.md", std::ios::binary) << big_text();

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\nforwarded p50 / holder p50 (same run, interleaved):\n");
  struct Row {
    const char* label;
    const char* key;
    const char* goal;
  };
  for (const Row& row : {Row{"idrel_ping       ", "ping", "(goal <= 2.00x)"}, Row{"idrel_log        ", "log", "(goal <= 1.20x)"},
                         Row{"idrel_read 500 KB", "read", ""}}) {
    double h = p50(setup.samples[std::string(row.key) + "_holder"]);
    double f = p50(setup.samples[std::string(row.key) + "_forwarded"]);
    std::printf("  %s %.2fx %-16s %.1f us vs %.1f us\n", row.label, h > 0 ? f / h : 0.0, row.goal, f, h);
  }

  setup.forwarder->release();
  setup.forwarder.reset();
  setup.holder.stop();
  std::error_code ec;
  std::filesystem::remove_all(setup.dir, ec);
  return 0;
}
