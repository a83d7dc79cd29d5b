// Relayed requests against direct ones, in one run, on one Library, one token and one BridgeState:
//  - idrel_ping and a one-line idrel_log as tools/call through the relay link and a test relay on
//    loopback, against the same calls as POST /mcp on one keep-alive connection, interleaved in
//    rounds. Goals: relayed idrel_ping p50 at most 1.5x the direct one, idrel_log at most 1.2x;
//  - 64 relayed idrel_ping calls sent at once: throughput, and every one answered;
//  - peak memory while the relay stops reading and requests keep coming (answers queue in the link).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "../tests/support/test_relay.hpp"
#include "bench_library.hpp"
#include "bridge/local_endpoint.hpp"
#include "bridge/relay_link.hpp"
#include "bridge/remote_config.hpp"
#include "bridge/token_store.hpp"
#include "core/access/backend.hpp"

using namespace ulvane;
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Steady = std::chrono::steady_clock;

namespace {

double micros(Steady::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The process's resident and peak resident memory in KiB.
std::pair<long, long> memory_kib() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long rss = 0, hwm = 0;
  while (in >> key) {
    if (key == "VmRSS:") in >> rss;
    if (key == "VmHWM:") in >> hwm;
  }
  return {rss, hwm};
}

std::string tool_call(int id, const std::string& tool, const Json& arguments) {
  return json_compact(Json{{"id", id},
                           {"jsonrpc", "2.0"},
                           {"method", "tools/call"},
                           {"params", Json{{"arguments", arguments}, {"name", tool}}}});
}

Json arguments_for(const std::string& tool, int i) {
  if (tool == "idrel_log") return Json{{"idrel", "bench"}, {"text", "bench line " + std::to_string(i)}};
  return Json::object();
}

// One keep-alive HTTP connection to the endpoint.
struct HttpClient {
  asio::io_context ioc;
  asio::ip::tcp::socket socket{ioc};
  beast::flat_buffer buffer;
  std::uint16_t port;
  std::string auth;

  HttpClient(std::uint16_t p, std::string a) : port(p), auth(std::move(a)) {
    socket.connect({asio::ip::address_v4::loopback(), port});
    socket.set_option(asio::ip::tcp::no_delay(true));
  }
  int post(const std::string& body) {
    http::request<http::string_body> req(http::verb::post, "/mcp", 11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(http::field::authorization, auth);
    req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    http::write(socket, req);
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    return res.result_int();
  }
};

std::string frame(const std::string& id, const std::string& auth, const std::string& body) {
  return json_compact(Json{{"auth", auth}, {"body", body}, {"id", id}, {"t", "req"}});
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/ulvane-relay-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const fs::path lib = root / "Library";
  int status = 0;
  {
    testing::TestRelay relay;
    ::setenv("ULVANE_RELAY_BASE", relay.base().c_str(), 1);
    (void)set_remote_enabled(lib, true);
    const std::string secret = create_token(lib, "Bench", "read-write", std::nullopt, {}, std::nullopt)->secret;
    RemoteConfig config = *load_remote_config(lib);
    config.rate_per_minute = 100000000;
    (void)save_remote_config(lib, config);
    const std::string auth = "Bearer " + secret;

    auto backend = std::make_shared<Backend>(lib, "ulvane-bench");
    const ToolCallback call = [backend](const std::string& tool, const Json& args, const Caller& caller) {
      return backend->route_call(tool, args, caller);
    };
    if (!call("idrel_create", Json{{"title", "Bench"}}, caller_new("Setup"))) {
      std::fprintf(stderr, "setup failed\n");
      return 1;
    }
    auto listener = bind_local_endpoint(lib, 0);
    if (!listener) {
      std::fprintf(stderr, "bind failed: %s\n", listener.error().message.c_str());
      return 1;
    }
    const std::uint16_t port = listener->port();
    auto state = new_bridge_state(lib, port, call);
    LocalEndpoint endpoint = serve_local_endpoint(std::move(*listener), state);
    RelayHandle link = start_relay_link(state);
    if (!relay.wait_opened(1)) {
      std::fprintf(stderr, "the link did not connect: %s\n", link.snapshot().detail.c_str());
      return 1;
    }
    HttpClient direct(port, auth);

    std::printf("%-11s %12s %12s %12s %12s %8s %6s\n", "tool", "direct p50", "direct p99", "relay p50", "relay p99",
                "ratio", "goal");
    const int n = 400;
    int id = 0;
    for (const std::string tool : {"idrel_ping", "idrel_log"}) {
      std::vector<double> direct_us, relayed_us;
      for (int warm = 0; warm < 20; ++warm) {
        ++id;
        direct.post(tool_call(id, tool, arguments_for(tool, id)));
        ++id;
        relay.send(frame("w", auth, tool_call(id, tool, arguments_for(tool, id))));
        relay.next_message();
      }
      // Interleaved in rounds, so machine load and the Library's growth hit both alike.
      for (int round = 0; round < 8; ++round) {
        for (int i = 0; i < n / 8; ++i) {
          ++id;
          auto t0 = Steady::now();
          if (direct.post(tool_call(id, tool, arguments_for(tool, id))) != 200) status = 1;
          direct_us.push_back(micros(Steady::now() - t0));
        }
        for (int i = 0; i < n / 8; ++i) {
          ++id;
          auto t0 = Steady::now();
          relay.send(frame("r" + std::to_string(i), auth, tool_call(id, tool, arguments_for(tool, id))));
          const auto answer = relay.next_message();
          relayed_us.push_back(micros(Steady::now() - t0));
          if (!answer || Json::parse(*answer)["status"] != 200) status = 1;
        }
      }
      const auto d = bench::percentiles(direct_us);
      const auto r = bench::percentiles(relayed_us);
      const double goal = tool == "idrel_ping" ? 1.5 : 1.2;
      std::printf("%-11s %10.1fus %10.1fus %10.1fus %10.1fus %7.2fx %5.1fx\n", tool.c_str(), d.p50_us, d.p99_us,
                  r.p50_us, r.p99_us, r.p50_us / d.p50_us, goal);
    }

    // 64 at once, answered in any order; every id must come back.
    for (int round = 0; round < 3; ++round) {
      const auto t0 = Steady::now();
      for (int i = 0; i < 64; ++i) {
        relay.send(frame("c" + std::to_string(i), auth, tool_call(++id, "idrel_ping", Json::object())));
      }
      std::set<std::string> answered;
      for (int i = 0; i < 64; ++i) {
        const auto answer = relay.next_message();
        if (!answer) break;
        answered.insert(Json::parse(*answer)["id"].get<std::string>());
      }
      const double seconds = std::chrono::duration<double>(Steady::now() - t0).count();
      std::printf("64 concurrent relayed idrel_ping, round %d: %zu/64 answered in %.1f ms (%.0f calls/s)\n", round + 1,
                  answered.size(), seconds * 1000, answered.size() / seconds);
      if (answered.size() != 64) status = 1;
    }

    // The relay stops reading: answers pile up in the link's queue and the socket buffers.
    relay.deaf(true);
    relay.close(1000);
    if (!relay.wait_opened(2)) {
      std::fprintf(stderr, "the link did not reconnect\n");
      return 1;
    }
    for (int i = 0; i < 2000 && link.snapshot().state != RelayState::connected; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto [rss0, hwm0] = memory_kib();
    const int flood = 20000;
    const std::string body = tool_call(1, "idrel_ping", Json::object());
    for (int i = 0; i < flood; ++i) relay.send(frame("f" + std::to_string(i), auth, body));
    // Let the requests run; their answers cannot leave.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto [rss1, hwm1] = memory_kib();
    std::printf("relay not reading, %d requests answered into the queue: RSS %ld -> %ld KiB, peak %ld -> %ld KiB "
                "(%.2f KiB per queued answer)\n",
                flood, rss0, rss1, hwm0, hwm1, static_cast<double>(rss1 - rss0) / flood);
    link.stop_and_wait(std::chrono::seconds(20));
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
