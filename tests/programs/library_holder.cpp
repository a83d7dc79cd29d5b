// Test helper: holds one Backend on the Library given as argv[1] and runs commands from stdin, one per
// line, answering each with one JSON line on stdout. Lets tests run several processes on one Library
// and kill one of them at a chosen moment. With LIBRARY_HOLDER_OPEN_DELAY_MS set, a writer's open
// pauses that long once it holds the lock (a holder slow to open a large Library).
//
//   call <tool> <json args> [bot]    -> the tool's reply, or {"error":kind,"message":text}
//   admin <command> <json args>      -> the command's reply or error
//   burst <n> <tool> <json args> [bot] -> n calls at once, each "%" in the args replaced by the call's
//                                       number; one JSON array of the n replies in call order
//   admin-burst <n> <command> <json args> [bot] -> the same with administration commands
//   mode                             -> {"mode":word,"message":text}
//   pid                              -> {"pid":n}
//   release                          -> {"released":true}
//   quit                             -> releases, answers {"bye":true} and exits 0
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/access/backend.hpp"
#include "core/base/json_text.hpp"
#include "support/test_timings.hpp"

using namespace ulvane;

namespace {
Json answer_of(const Result<Json>& r) {
  if (r) return *r;
  return Json{{"error", std::string(error_kind_name(r.error().kind))}, {"message", core_error_display(r.error())}};
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: library_holder <library>\n";
    return 2;
  }
  AccessOptions options = testing::fast_access_options();
  if (const char* delay = std::getenv("LIBRARY_HOLDER_OPEN_DELAY_MS")) {
    options.after_lock_taken = [ms = std::atoi(delay)] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  }
  Backend backend(argv[1], argc > 2 ? argv[2] : "ulvane-test", std::move(options));
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    Json out;
    if (cmd == "call" || cmd == "admin") {
      std::string name, args_text, bot;
      in >> name >> args_text >> bot;
      auto args = parse_json(args_text.empty() ? "{}" : args_text);
      if (!args) {
        out = Json{{"error", "bad-args"}, {"message", args.error()}};
      } else {
        Caller caller = caller_new(bot.empty() ? "Test bot" : bot);
        out = answer_of(cmd == "call" ? backend.route_call(name, std::move(*args), caller)
                                      : backend.route_admin(name, std::move(*args), caller));
      }
    } else if (cmd == "burst" || cmd == "admin-burst") {
      int n = 0;
      std::string name, args_text, bot;
      in >> n >> name >> args_text >> bot;
      std::vector<Json> replies(n > 0 ? n : 0);
      std::vector<std::thread> threads;
      for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
          std::string text = args_text;
          for (auto at = text.find('%'); at != std::string::npos; at = text.find('%', at)) {
            text.replace(at, 1, std::to_string(i));
          }
          auto args = parse_json(text.empty() ? "{}" : text);
          Caller caller = caller_new(bot.empty() ? "Test bot" : bot);
          if (!args) {
            replies[i] = Json{{"error", "bad-args"}, {"message", args.error()}};
          } else {
            replies[i] = answer_of(cmd == "burst" ? backend.route_call(name, std::move(*args), caller)
                                                  : backend.route_admin(name, std::move(*args), caller));
          }
        });
      }
      for (auto& t : threads) t.join();
      out = Json(replies);
    } else if (cmd == "mode") {
      (void)backend.current_mode();
      ModeStatus s = backend.mode_status();
      out = Json{{"mode", s.mode}, {"message", s.message}};
    } else if (cmd == "pid") {
      out = Json{{"pid", ::getpid()}};
    } else if (cmd == "release") {
      backend.release();
      out = Json{{"released", true}};
    } else if (cmd == "quit") {
      backend.release();
      std::cout << json_compact(Json{{"bye", true}}) << std::endl;
      return 0;
    } else {
      out = Json{{"error", "unknown-command"}, {"message", line}};
    }
    std::cout << json_compact(out) << std::endl;
  }
  backend.release();
  return 0;
}
