// The self-updater against its floors, measured in one run (release build):
//  - a dry-run download of a 64 MiB package from a local HTTPS server (check, stream into R, verify)
//    against a bare libcurl download of the same URL to a file (goal at most 1.3x), and the growth of
//    the peak RSS during it (goal at most 16 MiB);
//  - the second signature check of the written package against crypto_generichash of the file
//    (goal at most 1.1x);
//  - count_mcp_processes among 500 extra processes against a bare /proc walk that reads each exe link
//    (goal at most 3x).
// The install folder is under ULVANE_BENCH_DIR when set, else "update_bench.tmp" in the current folder.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

#include <curl/curl.h>
#include <dirent.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/detached_process.hpp"
#include "support/https_test_server.hpp"
#include "update/minisign.hpp"
#include "update/update_fixture.hpp"
#include "update/update_service.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ulvane;
using Clock = std::chrono::steady_clock;

// An unset and an empty variable both select the default. The folder is emptied here and removed
// at the end of main, so the variable must name one whose contents may be lost.
fs::path bench_dir() {
  const char* env = std::getenv("ULVANE_BENCH_DIR");
  fs::path dir = env != nullptr && *env != '\0' ? fs::path(env) : fs::current_path() / "update_bench.tmp";
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Times the whole callable, including any preparation inside it. runs must be at least 1; the odd
// counts used here have a true middle, e.g. t[2] of 5 and t[12] of 25.
template <class F>
double median_ms(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto a = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Finds the line that starts with key, which should include the colon. std::stol skips the blanks
// and stops at the unit, so "VmRSS:   5120 kB" gives 5120. Without such a line the result is -1.
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  return -1;
}

// libcurl passes 1 as the size, so n is the number of bytes. Returning fewer than n, as fwrite
// does on a write error, makes libcurl fail the transfer.
size_t to_file(char* data, size_t, size_t n, void* f) { return std::fwrite(data, 1, n, static_cast<FILE*>(f)); }

void bare_download(const std::string& url, const fs::path& ca, const fs::path& out) {
  FILE* f = std::fopen(out.c_str(), "wb");
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Trusts the CA file the updater is given too, so both downloads do the same certificate check.
  curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, to_file);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, f);
  if (curl_easy_perform(c) != CURLE_OK) std::fprintf(stderr, "bare download failed\n");
  curl_easy_cleanup(c);
  // fsync covers only what the kernel already has, so the stdio buffer must be flushed first. The
  // time therefore includes bringing the file to disk.
  std::fflush(f);
  ::fsync(::fileno(f));
  std::fclose(f);
}

void bare_hash(const fs::path& file) {
  crypto_generichash_state st;
  // The length given here has to match the 64-byte buffer passed to crypto_generichash_final. No
  // key is used.
  crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> buf(1 << 16);
  FILE* f = std::fopen(file.c_str(), "rb");
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) crypto_generichash_update(&st, buf.data(), n);
  std::fclose(f);
  unsigned char out[64];
  crypto_generichash_final(&st, out, sizeof out);
}

std::uint64_t bare_proc_walk() {
  std::uint64_t n = 0;
  DIR* d = ::opendir("/proc");
  char buf[4096];
  while (const dirent* e = ::readdir(d)) {
    // Process folders are the entries whose names start with a digit.
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string link = std::string(e->d_name) + "/exe";
    // Reading the link fails for kernel threads and for processes this user may not inspect; they
    // cost a call but are not counted.
    if (::readlinkat(::dirfd(d), link.c_str(), buf, sizeof buf) > 0) ++n;
  }
  ::closedir(d);
  return n;
}

}  // namespace

int main() {
  // Returns 1 when the library is already initialised, so only a negative value is a failure.
  if (sodium_init() < 0) return 1;
  const fs::path dir = bench_dir();
  testing::TestSigner signer;

  // A 64 MiB package, incompressible, signed for 0.9.6.
  std::string package(64u << 20, '\0');
  std::mt19937_64 rng(11);
  // 64 MiB is a multiple of 8, so the loop leaves no zero bytes at the end.
  for (size_t i = 0; i + 8 <= package.size(); i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(package.data() + i, &v, 8);
  }
  const fs::path pkg_file = dir / "offered.tar.gz";
  std::ofstream(pkg_file, std::ios::binary).write(package.data(), static_cast<std::streamsize>(package.size()));
  const std::string signature = signer.sign(pkg_file, "version:0.9.6");
  // Declared before the server because the handler refers to it, and filled after it because the
  // text needs the server's URL. The first request comes later, from check_for_update.
  std::string manifest;
  testing::HttpsTestServer server([&](const std::string& target) {
    testing::TestReply r;
    if (target == "/pkg") {
      // The reply carries a pointer, so building it copies none of the 64 MiB; package has to
      // outlive the server.
      r.body_ref = &package;
      return r;
    }
    r.body = manifest;
    return r;
  });
  manifest = Json{{"version", "0.9.6"},
                  {"platforms", {{"linux-x86_64", {{"url", server.url("/pkg")}, {"signature", signature}}}}}}
                 .dump();

  testing::FakeHost host;
  update::UpdateOptions o;
  // Only the dry-run variable is set; every other name reads as unset, so the caller's real
  // environment has no say through this function.
  o.env = [](const char* n) -> std::optional<std::string> {
    if (std::string_view(n) == "ULVANE_UPDATE_DRY_RUN") return "1";
    return std::nullopt;
  };
  o.endpoint = server.url("/ulvane/latest.json");
  o.public_key = signer.public_key;
  o.ca_file = testing::TestCertificates::get().ca_file;
  o.platform = "linux-x86_64";
  o.install_folder = dir / "R";

  const int runs = 5;
  long peak_growth_kib = 0;
  const double ours = median_ms(runs, [&] {
    // A new service for each run, so none starts with what an earlier check found. The check is
    // part of the measured time, as is the reset of the peak below.
    update::UpdateService app(host, o);
    update::check_for_update(app, false);
    ::sync();
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak RSS starts again from now
    const long before = status_kib("VmRSS:");
    if (!update::install_update(app)) std::fprintf(stderr, "dry run failed\n");
    // Peak since the reset less the resident size before the install, and the worst run counts:
    // 40,960 KiB before and a peak of 49,152 give 8192 KiB, printed as 8.0 MiB.
    peak_growth_kib = std::max(peak_growth_kib, status_kib("VmHWM:") - before);
  });
  const double floor_dl = median_ms(runs, [&] {
    bare_download(server.url("/pkg"), *o.ca_file, dir / "bare.bin");
  });
  std::printf("dry-run download of 64 MiB: %.1f ms, bare libcurl to a file %.1f ms: %.2fx (goal <= 1.3x)\n", ours,
              floor_dl, ours / floor_dl);
  std::printf("peak RSS growth during the dry run: %.1f MiB (goal <= 16 MiB)\n", peak_growth_kib / 1024.0);

  // Key and signature are parsed once outside the timing, so the check is compared with the hash
  // on the file work alone.
  const auto key = update::parse_public_key(signer.public_key);
  const auto sig = update::parse_package_signature(signature);
  const double check = median_ms(runs, [&] {
    if (!update::verify_package_file(*key, *sig, pkg_file, "0.9.6")) std::fprintf(stderr, "verify failed\n");
  });
  const double hash = median_ms(runs, [&] { bare_hash(pkg_file); });
  std::printf("signature check of the 64 MiB file: %.1f ms, crypto_generichash of it %.1f ms: %.2fx (goal <= 1.1x)\n",
              check, hash, check / hash);

  // Holds the processes that really started, and its size is the number printed. Their sleep of
  // 120 s must outlast both measurements, and it also ends them if this program stops early.
  std::vector<pid_t> extra;
  for (int i = 0; i < 500; ++i)
    if (auto p = platform::start_detached("/bin/sleep", {"120"})) extra.push_back(*p);
  const double count = median_ms(25, [] { (void)update::count_mcp_processes(); });
  const double walk = median_ms(25, [] { (void)bare_proc_walk(); });
  std::printf("count_mcp_processes among %zu extra processes: %.2f ms, bare /proc walk %.2f ms: %.2fx (goal <= 3x)\n",
              extra.size(), count, walk, count / walk);
  // All are signalled before the first wait, so they end side by side. waitpid collects those that
  // are children of this process and returns at once with an error for others.
  for (pid_t p : extra) ::kill(p, SIGKILL);
  for (pid_t p : extra) ::waitpid(p, nullptr, 0);
  fs::remove_all(dir);
  return 0;
}
