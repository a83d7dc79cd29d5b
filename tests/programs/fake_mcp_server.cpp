// Test helper: a stand-in MCP server on stdin/stdout for the server test. argv[1] picks how it
// behaves; the value after "--bot" becomes its serverInfo version and $FAKE_SERVER_NAME its name, so
// a test sees which arguments and environment reached it.
//
//   exit         ends at once
//   noise        log lines on stdout around its replies, 23 tools in one page
//   pages        20 tools with a nextCursor, then 3 with an empty one
//   tools24      24 tools
//   tools22      22 tools
//   list_error   tools/list answered {"error":{"code":-32000,"message":"boom"}}
//   list_error_raw  tools/list answered {"error":7}
//   no_list      tools/list answered {"result":{}}
//   close_input  closes its stdin after initialize, then answers it
//   string_id    answers initialize with id "1" and 1.0 only
//   hang         answers nothing
//   hang_after_init  answers initialize, then nothing
//   huge_line    a first initialize answer on one line of 17 MiB, then a normal one
//   no_version   serverInfo without version
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "core/base/json_text.hpp"

using ulvane::Json;

namespace {

void say(const Json& j) { std::cout << ulvane::json_compact(j) << "\n" << std::flush; }

Json tools(int n) {
  Json list = Json::array();
  for (int i = 0; i < n; ++i) list.push_back({{"name", "tool_" + std::to_string(i)}});
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  std::string bot;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--bot") bot = argv[i + 1];
  }
  const char* env_name = std::getenv("FAKE_SERVER_NAME");
  const std::string name = env_name ? env_name : "fake";
  if (mode == "exit") return 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto msg = ulvane::parse_json(line);
    if (!msg || !msg->is_object() || !msg->contains("id")) continue;
    const Json id = (*msg)["id"];
    const std::string method = (*msg).value("method", "");
    if (method == "initialize") {
      if (mode == "hang") continue;
      Json info = {{"name", name}, {"version", bot}};
      if (mode == "no_version") info.erase("version");
      if (mode == "noise") std::cout << "starting up...\n[info] ready\n" << std::flush;
      if (mode == "string_id") {
        say({{"jsonrpc", "2.0"}, {"id", "1"}, {"result", {{"serverInfo", info}}}});
        say({{"jsonrpc", "2.0"}, {"id", 1.0}, {"result", {{"serverInfo", info}}}});
        continue;
      }
      if (mode == "huge_line") {
        say({{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"serverInfo", {{"name", std::string(17u << 20, 'x')}}}}}});
        info["name"] = "after-huge";
      }
      if (mode == "close_input") ::close(0);
      say({{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"serverInfo", info}}}});
      if (mode == "close_input") {
        std::this_thread::sleep_for(std::chrono::seconds(30));
        return 0;
      }
    } else if (method == "tools/list") {
      if (mode == "hang_after_init") continue;
      if (mode == "noise") std::cout << "listing tools\n" << std::flush;
      const bool second = (*msg)["params"].contains("cursor");
      if (mode == "list_error") {
        say({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32000}, {"message", "boom"}}}});
      } else if (mode == "list_error_raw") {
        say({{"jsonrpc", "2.0"}, {"id", id}, {"error", 7}});
      } else if (mode == "no_list") {
        say({{"jsonrpc", "2.0"}, {"id", id}, {"result", Json::object()}});
      } else if (mode == "pages") {
        say({{"jsonrpc", "2.0"},
             {"id", id},
             {"result", {{"tools", tools(second ? 3 : 20)}, {"nextCursor", second ? "" : "p2"}}}});
      } else {
        say({{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"tools", tools(mode == "tools24" ? 24 : mode == "tools22" ? 22 : 23)}}}});
      }
    }
  }
  return 0;
}
