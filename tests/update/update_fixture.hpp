// What the updater's tests share: a host that records what the updater asks of the shell, minisign
// keys and signatures made by the minisign program itself, and tar.gz packages built byte by byte so a
// test can put any entry in them.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "support/fs_temp_dir.hpp"
#include "update/update_host.hpp"

namespace ulvane::testing {

// The sentences the user reads, written out so the updater's errors are checked against the app's
// own wording.
inline constexpr const char* kUnavailableText =
    "Update checks aren't available yet: no Ulvane update has been published. Nothing is wrong with your install, "
    "and Ulvane keeps working as it is. Check again any time.";
inline constexpr const char* kOfflineText =
    "Ulvane couldn't reach the update server just now (this PC may be offline). Nothing is wrong with your install; "
    "it keeps working as it is.";
inline constexpr const char* kInsecureText =
    "The update address isn't a secure (https) address, so Ulvane didn't use it. Your install is unchanged.";
inline constexpr const char* kSignatureText =
    "The download didn't pass Ulvane's signature check, so nothing was installed.";
inline constexpr const char* kDownloadText = "The update couldn't be downloaded, so nothing was installed. Try again later.";
inline std::string check_text(std::string_view reason) {
  return "Couldn't check for updates: " + std::string(reason) + ". Ulvane keeps working as it is; try again later.";
}

// Records the shell's side in call order.
class FakeHost : public update::UpdateHost {
 public:
  void log_line(std::string_view line) override {
    std::lock_guard l(mu);
    logs.emplace_back(line);
  }
  void emit_update(const Json& status) override {
    std::lock_guard l(mu);
    events.push_back(status);
  }
  void save_ui() override { record("save"); }
  void release() override { record("release"); }
  void app_start() override { record("app_start"); }
  void exit_process(int code) override { record("exit " + std::to_string(code)); }
  std::vector<std::string> run_arguments() override { return args; }

  std::vector<std::string> calls_copy() {
    std::lock_guard l(mu);
    return calls;
  }
  std::vector<Json> events_copy() {
    std::lock_guard l(mu);
    return events;
  }
  std::vector<std::string> logs_copy() {
    std::lock_guard l(mu);
    return logs;
  }

  std::mutex mu;
  std::vector<std::string> logs, calls;
  std::vector<Json> events;
  std::vector<std::string> args = {"--library", "/tmp/lib with space"};

 private:
  void record(std::string what) {
    std::lock_guard l(mu);
    calls.push_back(std::move(what));
  }
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string base64_of_file(const std::filesystem::path& p) {
  const std::string cmd = "base64 -w0 '" + p.string() + "'";
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (f == nullptr) throw std::runtime_error("popen failed");
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  ::pclose(f);
  return out;
}

// The minisign program writes the key id of a public key file's comment without its leading zeros,
// so one key in sixteen has a shorter comment line, and one in 256 a shorter base64 form than the
// 152 characters a configured key has. This writes the id with all 16 digits, as the release key is
// kept; the reader ignores the comment either way.
inline std::string full_key_id_comment(const std::string& public_key_file) {
  const size_t end = public_key_file.find('\n');
  const size_t id_start = public_key_file.rfind(' ', end) + 1;
  const size_t digits = end - id_start;
  if (end == std::string::npos || digits >= 16) return public_key_file;
  return public_key_file.substr(0, id_start) + std::string(16 - digits, '0') + public_key_file.substr(id_start);
}

// A minisign key pair made by the minisign program, and signatures made with it.
class TestSigner {
 public:
  TestSigner() {
    run("minisign -G -W -p '" + (dir_ / "k.pub").string() + "' -s '" + (dir_ / "k.key").string() + "'");
    const auto form = dir_ / "k.pub.form";
    std::ofstream(form, std::ios::binary) << full_key_id_comment(read_file(dir_ / "k.pub"));
    public_key = base64_of_file(form);
  }
  // The manifest's `signature` of `file` with the given trusted comment (legacy format when asked).
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment, bool legacy = false) const {
    const auto sig = dir_ / "out.minisig";
    std::filesystem::remove(sig);
    run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + (dir_ / "k.key").string() + "' -m '" +
        file.string() + "' -x '" + sig.string() + "' -t '" + trusted_comment + "'");
    return base64_of_file(sig);
  }
  // The secret key file (no password), for programs that sign themselves.
  std::filesystem::path secret_key_file() const { return dir_ / "k.key"; }
  std::string public_key;

 private:
  static void run(const std::string& cmd) {
    if (std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str()) != 0) throw std::runtime_error("failed: " + cmd);
  }
  TempDir dir_;
};

struct TarEntry {
  std::string name;
  std::string content{};
  char type = '0';
  std::string link{};
};

// A ustar archive of `entries`, gzip-compressed.
inline std::string make_tar_gz(const std::vector<TarEntry>& entries, bool bad_checksum = false) {
  std::string tar;
  for (const auto& e : entries) {
    char h[512] = {};
    std::snprintf(h, 100, "%s", e.name.c_str());
    std::snprintf(h + 100, 8, "%07o", 0755);
    std::snprintf(h + 108, 8, "%07o", 0);
    std::snprintf(h + 116, 8, "%07o", 0);
    std::snprintf(h + 124, 12, "%011o", static_cast<unsigned>(e.content.size()));
    std::snprintf(h + 136, 12, "%011o", 0);
    h[156] = e.type;
    std::snprintf(h + 157, 100, "%s", e.link.c_str());
    std::memcpy(h + 257, "ustar\0" "00", 8);
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : std::string_view(h, 512)) sum += c;
    if (bad_checksum) sum += 1;
    std::snprintf(h + 148, 8, "%06o", sum);
    h[155] = ' ';
    tar.append(h, 512);
    tar += e.content;
    tar.append((512 - e.content.size() % 512) % 512, '\0');
  }
  tar.append(1024, '\0');
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, tar.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(tar.data());
  z.avail_in = static_cast<uInt>(tar.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace ulvane::testing
