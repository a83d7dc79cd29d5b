// One updater under test: a local HTTPS server whose answers the test sets per path, a signing key, a
// temporary install folder R with the running version 0.9.5 in it, and an environment of the test's own.
#pragma once

#include <map>
#include <mutex>

#include "support/https_test_server.hpp"
#include "update/update_service.hpp"
#include "update_fixture.hpp"

namespace ulvane::testing {

inline constexpr const char* kManifestPath = "/ulvane/latest.json";
inline constexpr const char* kPackagePath = "/pkg/ulvane-0.9.6-linux-x86_64.tar.gz";

class UpdateWorld {
 public:
  UpdateWorld()
      : server([this](const std::string& target) {
          std::lock_guard l(mu);
          const auto it = routes.find(target);
          if (it == routes.end()) return TestReply{404, "missing", {}};
          return it->second;
        }) {
    std::filesystem::create_directories(root() / "versions/0.9.5");
    std::ofstream(root() / "versions/0.9.5/ulvane_app") << "old";
    std::filesystem::create_directory_symlink("versions/0.9.5", root() / "bin");
  }

  std::filesystem::path root() const { return tmp / "R"; }

  void route(const std::string& target, TestReply r) {
    std::lock_guard l(mu);
    routes[target] = std::move(r);
  }
  void set_env(const std::string& k, std::optional<std::string> v) {
    std::lock_guard l(mu);
    if (v)
      env[k] = *v;
    else
      env.erase(k);
  }

  update::UpdateOptions options() {
    update::UpdateOptions o;
    o.env = [this](const char* name) -> std::optional<std::string> {
      std::lock_guard l(mu);
      const auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    o.endpoint = server.url(kManifestPath);
    o.public_key = signer.public_key;
    o.ca_file = TestCertificates::get().ca_file;
    o.platform = "linux-x86_64";
    o.manifest_timeout = std::chrono::milliseconds(5000);
    o.package_timeout = std::chrono::milliseconds(20000);
    o.slow_time = std::chrono::seconds(1);
    o.install_folder = root();
    o.running_program = root() / "versions/0.9.5/ulvane_app";
    return o;
  }

  static std::string manifest(const std::string& version, const std::string& url, const std::string& signature,
                              const std::string& pub_date = "2026-12-20T10:00:00+01:00") {
    Json m = {{"version", version},
              {"notes", "Faster recall."},
              {"pub_date", pub_date},
              {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
    return m.dump();
  }

  // Serves `package` signed for 0.9.6 (or with the given signature) and a manifest offering it.
  void offer(const std::string& package, std::optional<std::string> signature = std::nullopt, TestReply reply = {}) {
    const auto file = tmp.write("offered.tar.gz", package);
    const std::string sig = signature ? *signature : signer.sign(file, "timestamp:1\tfile:p\tversion:0.9.6");
    reply.body = package;
    route(kPackagePath, reply);
    route(kManifestPath, TestReply{200, manifest("0.9.6", server.url(kPackagePath), sig)});
  }

  // The three programs; the new ulvane_app writes its arguments, one a line, to args.txt.
  std::vector<TarEntry> programs() const {
    return {{"ulvane_app", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (tmp / "args.txt").string() + "'\n"},
            {"ulvane-mcp", "mcp-0.9.6"},
            {"ulvane", "cli-0.9.6"}};
  }

  TempDir tmp;
  TestSigner signer;
  std::mutex mu;
  std::map<std::string, TestReply> routes;
  std::map<std::string, std::string> env;
  HttpsTestServer server;
};

}  // namespace ulvane::testing
