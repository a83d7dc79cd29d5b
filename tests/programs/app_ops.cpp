// Test helper: the app's operations without a window. Starts an AppCore on a Library as the desktop
// program does (app start included), then reads one JSON line {"name": <text>, "args": <any>} at a
// time from stdin and answers each with one line, {"ok": <answer>} or {"error": <text>}.
//
//   app_ops (--library <folder> | --demo <base>) --mcp-exe <path> [--home <folder> --appdata <folder>]
//
// --home and --appdata give the fixture profile the connection operations work on instead of the
// real one ($HOME, $XDG_CONFIG_HOME). --demo runs as the app's demo run does: <base>/demo-library
// built (once) and opened, and the fixture profile <base>/profile/home and <base>/profile/appdata
// with the folders that make Cursor and Claude Desktop show as installed. A line that is not such an
// object is answered {"error": "bad line: <why>"}. End of input releases the Library and exits 0.
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "appkit/app_command.hpp"
#include "appkit/app_core.hpp"
#include "appkit/app_paths.hpp"
#include "appkit/app_start.hpp"
#include "core/base/json_text.hpp"

using namespace ulvane;

namespace {

int usage() {
  std::cerr << "usage: app_ops (--library <folder> | --demo <base>) --mcp-exe <path> "
               "[--home <folder> --appdata <folder>]\n";
  return 2;
}

Json run_line(AppCore& core, const std::string& line) {
  auto request = parse_json(line);
  if (!request) return Json{{"error", "bad line: " + request.error()}};
  if (!request->is_object() || !request->contains("name") || !(*request)["name"].is_string()) {
    return Json{{"error", "bad line: no \"name\" text"}};
  }
  const Json args = request->value("args", Json::object());
  AppAnswer answer = app_command(core, (*request)["name"].get<std::string>(), args);
  if (!answer) return Json{{"error", answer.error()}};
  return Json{{"ok", std::move(*answer)}};
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> library, demo_base, exe, home, appdata;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--library") {
      library = value;
    } else if (arg == "--demo") {
      demo_base = value;
    } else if (arg == "--mcp-exe") {
      exe = value;
    } else if (arg == "--home") {
      home = value;
    } else if (arg == "--appdata") {
      appdata = value;
    } else {
      return usage();
    }
  }
  if (library.has_value() == demo_base.has_value() || !exe || home.has_value() != appdata.has_value()) return usage();
  std::optional<connect::Profile> fixture;
  if (home) fixture = connect::Profile{*home, *appdata, false};
  if (demo_base) {
    const std::filesystem::path base = std::filesystem::absolute(*demo_base);
    auto built = prepare_demo_library(base);
    if (!built) {
      std::cerr << "app_ops: " << built.error() << "\n";
      return 1;
    }
    library = built->string();
    if (!fixture) fixture = connect::Profile{base / "profile" / "home", base / "profile" / "appdata", false};
    std::error_code ec;
    std::filesystem::create_directories(fixture->home / ".cursor", ec);
    if (!ec) std::filesystem::create_directories(fixture->appdata / "Claude", ec);
    if (ec) {
      std::cerr << "app_ops: " << ec.message() << "\n";
      return 1;
    }
  }
  auto core = start_app_core(*library, *exe, fixture, demo_base.has_value());
  (void)app_start(core);
  std::string line;
  while (std::getline(std::cin, line)) std::cout << json_compact(run_line(*core, line)) << std::endl;
  app_release(*core);
  return 0;
}
