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
#include <vector>

#include <zlib.h>

#include "support/fs_temp_dir.hpp"
#include "update/update_host.hpp"

namespace ulvane::testing {

inline std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

inline bool has_any(const std::string& s, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (s.find(w) != std::string::npos) return true;
  return false;
}

// Records the shell's side in call order; the texts follow the app's keyword rules closely enough to
// tell the phases apart.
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

  update::UpdateErrorText update_error_text(std::string_view error) override {
    const std::string e = lower_ascii(error);
    if (has_any(e, {"could not fetch", "release not found", "404", "not found"})) return {"unavailable", "UNAVAILABLE"};
    if (has_any(e, {"dns", "resolve", "connect", "timed out", "timeout", "network", "request"})) return {"offline", "OFFLINE"};
    if (has_any(e, {"https", "insecure", "protocol"})) return {"error", "INSECURE"};
    return {"error", "CHECK: " + std::string(error)};
  }
  std::string classify_update_error(std::string_view error, std::string_view) override {
    const std::string e = lower_ascii(error);
    return has_any(e, {"signature", "verify", "signed version", "signed for version", "tampered", "base64", "minisign",
                       "public key"})
               ? "SIGNATURE"
               : "DOWNLOAD";
  }
  update::UrlCheck check_update_url(const std::optional<std::string>& value) override {
    if (!value) return std::monostate{};
    const auto b = value->find_first_not_of(" \t\r\n"), e = value->find_last_not_of(" \t\r\n");
    if (b == std::string::npos) return std::monostate{};
    const std::string t = value->substr(b, e - b + 1);
    const auto sep = t.find("://");
    if (sep == std::string::npos) return update::UrlRefusal{"'" + t + "' is not a URL."};
    const std::string authority = t.substr(sep + 3, t.find_first_of("/?#", sep + 3) - sep - 3);
    if (authority.find('@') != std::string::npos) return update::UrlRefusal{"The update URL can't carry a user name or password."};
    const std::string scheme = lower_ascii(t.substr(0, sep));
    const std::string host = lower_ascii(authority.substr(0, authority.find(':')));
    if (scheme == "http" && host != "127.0.0.1" && host != "localhost")
      return update::UrlRefusal{"Plain http is only allowed to this PC (127.0.0.1); use https."};
    if (scheme != "http" && scheme != "https") return update::UrlRefusal{"'" + scheme + "' isn't an update URL scheme; use https."};
    return t;
  }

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

// A minisign key pair made by the minisign program, and signatures made with it.
class TestSigner {
 public:
  TestSigner() {
    run("minisign -G -W -p '" + (dir_ / "k.pub").string() + "' -s '" + (dir_ / "k.key").string() + "'");
    public_key = base64_of_file(dir_ / "k.pub");
  }
  // The manifest's `signature` of `file` with the given trusted comment (legacy format when asked).
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment, bool legacy = false) const {
    const auto sig = dir_ / "out.minisig";
    std::filesystem::remove(sig);
    run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + (dir_ / "k.key").string() + "' -m '" +
        file.string() + "' -x '" + sig.string() + "' -t '" + trusted_comment + "'");
    return base64_of_file(sig);
  }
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
