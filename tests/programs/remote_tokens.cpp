// Test helper: runs one token-store command on the Library given as argv[1] and prints one JSON line.
// Exit 0 on success; 1 with {"error": kind, "message": text} when the store refuses; 2 on bad usage.
// Lets unit and end-to-end tests make, change and revoke tokens in a real process of their own.
//
//   enable true|false | pause true|false     -> the settings as saved {"enabled", "paused"}
//   create <name> [scope] [--idrels a,b] [--can-create true|false] [--bot]
//                                            -> the token's view with "secret" added
//   create-many <n> <prefix>                 -> {"created": n}; tokens "<prefix> 1" ... read-write
//   update <id> [--scope s] [--can-create true|false] | revoke <id> -> the token's view
//   rotate <id>                              -> the view with the new "secret"
//   touch <id>                               -> {"touched": true}
//   views | bots                             -> the token views or bot views as a JSON array
//   hold-lock                                -> takes the edit lock, prints {"locked": true} and holds
//                                               it until stdin closes
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bridge/token_store.hpp"
#include "bridge/token_views.hpp"
#include "core/base/clock.hpp"
#include "core/base/json_text.hpp"
#include "core/base/text.hpp"
#include "core/formats/library_layout.hpp"
#include "core/store/library_files.hpp"
#include "platform/file_lock.hpp"

using namespace ulvane;

namespace {

int refused(const CoreError& e) {
  std::cout << json_compact(Json{{"error", std::string(error_kind_name(e.kind))}, {"message", e.message}}) << "\n";
  return 1;
}

int usage() {
  std::cerr << "usage: remote_tokens <library> <command> [arguments]\n";
  return 2;
}

OrderedJson issued_json(const IssuedToken& t) {
  OrderedJson out = token_view_json(t.view);
  out["secret"] = t.secret;
  return out;
}

struct Options {
  std::vector<std::string> positional;
  std::optional<std::string> scope;
  std::optional<bool> can_create;
  std::vector<std::string> idrels;
  bool bot = false;
};

Options parse_options(int argc, char** argv, int from) {
  Options o;
  for (int i = from; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--bot") {
      o.bot = true;
    } else if (a == "--scope" && i + 1 < argc) {
      o.scope = argv[++i];
    } else if (a == "--can-create" && i + 1 < argc) {
      o.can_create = std::string(argv[++i]) == "true";
    } else if (a == "--idrels" && i + 1 < argc) {
      for (std::string_view part : split_parts(argv[++i], ',')) o.idrels.emplace_back(part);
    } else {
      o.positional.push_back(a);
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::filesystem::path library = argv[1];
  const std::string cmd = argv[2];
  const Options o = parse_options(argc, argv, 3);
  const auto arg = [&](std::size_t k) { return k < o.positional.size() ? o.positional[k] : std::string(); };

  if (cmd == "enable" || cmd == "pause") {
    const bool on = arg(0) == "true";
    auto r = cmd == "enable" ? set_remote_enabled(library, on) : set_remote_paused(library, on);
    if (!r) return refused(r.error());
    std::cout << json_compact(OrderedJson{{"enabled", r->enabled}, {"paused", r->paused}}) << "\n";
  } else if (cmd == "create") {
    const std::string scope = o.positional.size() > 1 ? arg(1) : std::string("read-write");
    auto r = create_token(library, arg(0), scope, o.can_create, o.idrels,
                          o.bot ? std::optional<std::string>(std::string(kViaConnectABot)) : std::nullopt);
    if (!r) return refused(r.error());
    std::cout << json_compact(issued_json(*r)) << "\n";
  } else if (cmd == "create-many") {
    const int n = std::stoi(arg(0));
    for (int k = 1; k <= n; ++k) {
      auto r = create_token(library, arg(1) + " " + std::to_string(k), "read-write", std::nullopt, {}, std::nullopt);
      if (!r) return refused(r.error());
    }
    std::cout << json_compact(Json{{"created", n}}) << "\n";
  } else if (cmd == "update" || cmd == "revoke") {
    auto r = cmd == "update" ? update_token(library, arg(0), o.scope, o.can_create) : revoke_token(library, arg(0));
    if (!r) return refused(r.error());
    std::cout << json_compact(token_view_json(*r)) << "\n";
  } else if (cmd == "rotate") {
    auto r = rotate_token(library, arg(0));
    if (!r) return refused(r.error());
    std::cout << json_compact(issued_json(*r)) << "\n";
  } else if (cmd == "touch") {
    touch_token_last_used(library, arg(0));
    std::cout << json_compact(Json{{"touched", true}}) << "\n";
  } else if (cmd == "views" || cmd == "bots") {
    OrderedJson list = OrderedJson::array();
    if (cmd == "views") {
      for (const TokenView& v : token_views(library)) list.push_back(token_view_json(v));
    } else {
      for (const BotView& v : bot_views(library, SystemClock().now())) list.push_back(bot_view_json(v));
    }
    std::cout << json_compact(list) << "\n";
  } else if (cmd == "hold-lock") {
    if (Status made = ensure_state_dir(library); !made) return refused(made.error());
    platform::LockFile lock;
    if (auto e = platform::open_lock_file(remote_config_lock_path(library).string(), lock)) {
      return refused(disk_error(e.message()));
    }
    if (auto e = platform::lock_exclusive_waiting(lock)) return refused(disk_error(e.message()));
    std::cout << json_compact(Json{{"locked", true}}) << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
  } else {
    return usage();
  }
  return 0;
}
