/*
 * Runs one parsed command and turns what happened into an exit code or a message for the caller to
 * print. run_command picks the handler, and every command but snippet first gets a resolved
 * profile, whose line is printed before the handler starts. Handlers return an unexpected string
 * when the request itself cannot be carried out, while failures found in one tool's configuration
 * are mostly printed to `out` and reported as a code. The handlers share no state: profile, target
 * and stream are passed down as arguments.
 */
#include "connect_cli/connect_commands.hpp"

#include <fmt/format.h>

#include <limits>

#include "connect/change_preview.hpp"
#include "connect/config_file.hpp"
#include "connect/connect_plan.hpp"
#include "connect/connect_undo.hpp"
#include "connect/server_test.hpp"
#include "connect/tool_status.hpp"
#include "connect_cli/snippets.hpp"
#include "core/base/json_text.hpp"

namespace ulvane::cli {

namespace {

using connect::ConnectError;
using connect::path_text;
using connect::tool_display_name;

std::string display(ToolId tool) { return std::string(tool_display_name(tool)); }

// Unreadable has its own exit code, 3. Preview, connect and test also answer it with a snippet,
// whereas undo reports only the message and the code.
bool is_unreadable(const ConnectError& e) { return e.kind == ConnectError::Kind::Unreadable; }

// What a snippet names: the Library when one is known, else a stand-in the user completes by hand.
ServerTarget snippet_target(const CliArgs& args, const CliContext& ctx) {
  // The error text of a failed lookup is dropped here, so a missing or empty Library never stops a
  // snippet from being printed.
  auto library = resolve_library(args, ctx);
  return {resolve_exe(args, ctx), library ? *library : fs::path(kPlaceholderLibrary)};
}

// A configuration file that cannot be read safely is never written: its text tells the user to paste
// the entry by hand, so the snippet follows it.
int print_unreadable(std::string_view prefix, const ConnectError& e, ToolId tool, const ServerTarget& target,
                     std::ostream& out) {
  // Only one line end is needed after the message, because tool_snippet begins with its own and so
  // leaves a blank line between them.
  out << prefix << connect::connect_error_message(e) << "\n" << tool_snippet(tool, target);
  return kExitUnreadable;
}

std::expected<int, std::string> run_snippet(const CliArgs& args, const CliContext& ctx, std::ostream& out) {
  // The tool stays a plain word here and does not go through tool_arg, because snippets cover more
  // tools than the one-click ones that a ToolId can name.
  if (!args.tool) return std::unexpected("Which tool? " + std::string(kSnippetToolList));
  auto text = snippet_text(*args.tool, snippet_target(args, ctx));
  if (!text) return std::unexpected("Unknown tool '" + *args.tool + "'. Try: " + std::string(kSnippetToolList));
  out << *text;
  return 0;
}

int run_detect(const Profile& profile, std::ostream& out) {
  for (const connect::DetectedTool& t : connect::detect_tools(profile)) {
    // The widths are minimums: a name longer than 24 characters is printed whole and pushes the
    // later columns right.
    out << fmt::format("  {:<24} {:<14} {}\n", t.name, t.detected ? "found" : "not found", t.hint);
  }
  return 0;
}

int run_status(const CliArgs& args, const CliContext& ctx, const Profile& profile, std::ostream& out) {
  std::optional<ServerTarget> target;
  // A Library that cannot be resolved is no error for status. The target then stays empty, and
  // tool_status is asked without one.
  if (auto library = resolve_library(args, ctx)) target = ServerTarget{resolve_exe(args, ctx), *library};
  for (ToolId tool : connect::kAllTools) {
    const connect::ToolStatus s = connect::tool_status(tool, profile, target);
    out << display(tool) << " [" << s.state << "]\n";
    out << "  file:    " << path_text(s.file) << (s.file_exists ? "" : " (missing)") << "\n";
    if (!s.detail.empty()) out << "  detail:  " << s.detail << "\n";
    if (s.entry) out << "  entry:   " << json_compact(*s.entry) << "\n";
    out << "  backups: " << s.backups.size() << "\n";
    for (const fs::path& b : s.backups) out << "           " << path_text(b) << "\n";
    // The detail of an unreadable file ends by pointing at the snippet below.
    if (s.unreadable && s.installed) out << tool_snippet(tool, target ? *target : snippet_target(args, ctx));
  }
  return 0;
}

std::expected<int, std::string> run_preview(const CliArgs& args, const CliContext& ctx, const Profile& profile,
                                            std::ostream& out) {
  auto tool = tool_arg(args);
  if (!tool) return std::unexpected(tool.error());
  const fs::path exe = resolve_exe(args, ctx);
  auto library = resolve_library(args, ctx);
  if (!library) return std::unexpected(library.error());
  const ServerTarget target{exe, *library};
  // Planning needs no executable on disk: unlike run_connect, preview does not check that `exe`
  // exists, so it can show the entry for a program yet to be installed.
  auto plan = connect::plan_connect(*tool, profile, target);
  if (!plan) {
    if (!is_unreadable(plan.error())) return std::unexpected(connect::connect_error_message(plan.error()));
    return print_unreadable("", plan.error(), *tool, target, out);
  }
  // `before` is empty when the file does not exist. Testing it first keeps a new file out of this
  // branch, so that case goes on to the diff and the "would create it" line.
  if (plan->before && *plan->before == plan->after) {
    out << display(*tool) << ": already connected with exactly this entry. Nothing would change.\n";
    return 0;
  }
  const std::string file = path_text(plan->file);
  out << display(*tool) << ": connect would change " << file << " like this (nothing written now):\n\n";
  out << connect::plan_diff(*plan) << "\n";
  if (plan->before) {
    out << "A backup would be kept as " << file << ".ulvane-backup-<yyyyMMdd-HHmmss> (newest 3 kept).\n";
  } else {
    out << "The file doesn't exist yet; connect would create it.\n";
  }
  if (*tool == ToolId::claude_code) {
    out << "Alternative (dry run, not executed): " << via_cli_commands(exe, *library).add << "\n";
  }
  return 0;
}

// Prints one tool's connect; the exit code it sets, or none when it succeeded.
std::optional<int> connect_one(ToolId tool, const Profile& profile, const ServerTarget& target, std::ostream& out) {
  // A failure is printed here and returned as a code, not as an unexpected string, so that the
  // loop in run_connect can carry on with the remaining tools.
  auto outcome = connect::apply_connect(tool, profile, target);
  if (!outcome) {
    if (is_unreadable(outcome.error())) return print_unreadable(display(tool) + ": ", outcome.error(), tool, target, out);
    out << display(tool) << ": " << connect::connect_error_message(outcome.error()) << "\n";
    return kExitFailed;
  }
  const std::string file = path_text(outcome->file);
  // An unchanged file returns early, so no backup, hash or follow-up lines appear for it.
  if (!outcome->changed) {
    out << display(tool) << ": already connected (" << file << "). Nothing changed.\n";
    return std::nullopt;
  }
  out << display(tool) << ": connected. " << file << "\n";
  if (outcome->backup) {
    out << "  backup: " << path_text(*outcome->backup) << "\n";
  } else if (outcome->created) {
    out << "  created the file (undo removes it)\n";
  }
  // substr caps the length at what is there, so a hash shorter than 12 characters, or an empty
  // one, prints whole without throwing.
  out << "  hashes: " << outcome->pre_hash.substr(0, 12) << " -> " << outcome->post_hash.substr(0, 12) << "\n";
  for (const fs::path& removed : outcome->removed_backups) out << "  removed old backup: " << path_text(removed) << "\n";
  out << "  " << connect::tool_follow_up(tool) << "\n";
  return std::nullopt;
}

std::expected<int, std::string> run_connect(const CliArgs& args, const CliContext& ctx, const Profile& profile,
                                            std::ostream& out) {
  // Library, program and tool list are all settled before the first connect_one call, so a bad
  // argument ends the command before any configuration is touched.
  auto library = resolve_library(args, ctx);
  if (!library) return std::unexpected(library.error());
  const fs::path exe = resolve_exe(args, ctx);
  if (!connect::file_exists(exe)) {
    return std::unexpected(path_text(exe) + " wasn't found. Pass --exe <path to ulvane-mcp>.");
  }
  std::vector<ToolId> tools;
  // Comparing an empty optional with "all" is false, so a missing tool falls to the else branch,
  // where tool_arg supplies the message.
  if (args.tool == "all") {
    tools = installed_tools(profile);
    if (tools.empty()) {
      out << "No supported AI tools found on this profile.\n";
      return kExitFailed;
    }
  } else {
    auto tool = tool_arg(args);
    if (!tool) return std::unexpected(tool.error());
    tools.push_back(*tool);
  }
  const ServerTarget target{exe, *library};
  int code = 0;
  // One tool's failure does not stop the others, and a later success does not clear the code. The
  // last failure wins: if the first tool returns 3, the second 1 and the third succeeds, the
  // result is 1.
  for (ToolId tool : tools) {
    if (tool == ToolId::claude_code && args.via_cli) {
      out << "Claude Code via its CLI (dry run, NOT executed):\n  " << via_cli_commands(exe, *library).add << "\n";
      continue;
    }
    if (auto failed = connect_one(tool, profile, target, out)) code = *failed;
  }
  return code;
}

std::expected<int, std::string> run_test(const CliArgs& args, const CliContext& ctx, const Profile& profile,
                                         std::ostream& out) {
  auto tool = tool_arg(args);
  if (!tool) return std::unexpected(tool.error());
  // The result has two layers: the outer one fails when the file could not be read or parsed, and
  // the inner one is empty when the file was read but holds no ulvane entry. Both must be checked
  // before `**entry` below.
  auto entry = connect::read_entry(*tool, profile);
  if (!entry && is_unreadable(entry.error())) return print_unreadable("", entry.error(), *tool, snippet_target(args, ctx), out);
  if (!entry) return std::unexpected(connect::connect_error_message(entry.error()));
  if (!*entry) {
    out << display(*tool) << ": no ulvane entry in " << path_text(connect::config_path(*tool, profile))
        << ". Run connect first.\n";
    return kExitFailed;
  }
  // The test starts what the configuration file actually holds, not an entry rebuilt from the
  // current arguments, so --exe and --library have no influence on it.
  const connect::ServerTestResult r = connect::run_server_test(**entry, test_limit(args.timeout));
  out << fmt::format("{}: {} {} (server {}, handshake {} ms, total {} ms)\n", display(*tool), r.ok ? "PASS" : "FAIL",
                     r.detail, r.server.empty() ? "?" : r.server, r.handshake_ms, r.total_ms);
  return r.ok ? 0 : kExitFailed;
}

std::expected<int, std::string> run_undo(const CliArgs& args, const CliContext& ctx, const Profile& profile,
                                         std::ostream& out) {
  auto tool = tool_arg(args);
  if (!tool) return std::unexpected(tool.error());
  if (*tool == ToolId::claude_code && args.via_cli) {
    // Empty paths are enough because the remove command names neither the program nor the Library.
    out << "Claude Code via its CLI (dry run, NOT executed):\n  " << via_cli_commands({}, {}).remove << "\n";
    return 0;
  }
  // The connect log that undo reads lies in the Library the entry was written for.
  std::optional<fs::path> library = args.library;
  if (library && library->empty()) return std::unexpected(std::string(kNoLibrary));
  // An explicit --library comes first, then the folder in the tool's entry, and only then the
  // environment or the default. Asking resolve_library earlier could pick a different Library from
  // the one whose log recorded the connect.
  if (!library) library = library_from_entry(*tool, profile);
  if (!library) {
    auto resolved = resolve_library(args, ctx);
    if (!resolved) return std::unexpected(resolved.error());
    library = *resolved;
  }
  auto outcome = connect::undo_connect(*tool, profile, *library);
  if (!outcome) {
    out << display(*tool) << ": " << connect::connect_error_message(outcome.error()) << "\n";
    return is_unreadable(outcome.error()) ? kExitUnreadable : kExitFailed;
  }
  const std::string file = path_text(outcome->file);
  switch (outcome->mode) {
    case connect::UndoMode::Restored:
      out << display(*tool) << ": restored the exact file from before connect. " << file << "\n";
      break;
    case connect::UndoMode::RemovedEntry:
      out << display(*tool) << ": the file changed since connect, so only the ulvane entry was removed. " << file
          << "\n";
      break;
    case connect::UndoMode::Nothing:
      out << display(*tool) << ": nothing to undo in " << file << ".\n";
      break;
  }
  if (outcome->backup) out << "  backup: " << path_text(*outcome->backup) << "\n";
  return 0;
}

}  // namespace

// The check comes before both the cast to a signed count and the multiplication by 1000, either of
// which could overflow. With a 64-bit count the largest accepted value is 9223372036854775
// seconds; one more returns the maximum. Zero stays zero.
std::chrono::milliseconds test_limit(std::uint64_t seconds) {
  constexpr auto kMaxSeconds = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count() / 1000);
  if (seconds > kMaxSeconds) return std::chrono::milliseconds::max();
  return std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

std::vector<ToolId> installed_tools(const Profile& profile) {
  std::vector<ToolId> out;
  for (ToolId tool : connect::kAllTools) {
    if (connect::tool_installed(tool, profile)) out.push_back(tool);
  }
  return out;
}

std::optional<fs::path> library_from_entry(ToolId tool, const Profile& profile) {
  auto entry = connect::read_entry(tool, profile);
  // Three failures are told apart by the order of these tests: an unreadable file, a file without
  // an entry, and an entry that is not an object. All give none, which lets undo go on to its next
  // source.
  if (!entry || !*entry || !(*entry)->is_object()) return std::nullopt;
  const Json& e = **entry;
  const auto args = e.find("args");
  if (args == e.end() || !args->is_array()) return std::nullopt;
  std::vector<std::string> strings;
  for (const Json& item : *args) {
    if (item.is_string()) strings.push_back(item.get<std::string>());
  }
  // Non-string items are already gone, so ["--library", 5, "/a"] yields "/a". Writing the bound as
  // i + 1 avoids unsigned wraparound on an empty list, and leaves out a last "--library" that has
  // no value after it.
  for (std::size_t i = 0; i + 1 < strings.size(); ++i) {
    if (strings[i] == "--library") return fs::path(strings[i + 1]);
  }
  return std::nullopt;
}

std::expected<int, std::string> run_command(const CliArgs& args, const CliContext& ctx, std::ostream& out) {
  // Snippet is handled before the profile is resolved, so it works without --home, --appdata or
  // --real and prints no profile line.
  if (args.command == "snippet") return run_snippet(args, ctx, out);
  auto profile = resolve_profile(args.home, args.appdata, args.real, ctx);
  if (!profile) return std::unexpected(profile.error());
  out << profile_line(*profile);
  if (args.command == "detect") return run_detect(*profile, out);
  if (args.command == "status") return run_status(args, ctx, *profile, out);
  if (args.command == "preview") return run_preview(args, ctx, *profile, out);
  if (args.command == "test") return run_test(args, ctx, *profile, out);
  if (args.command == "undo") return run_undo(args, ctx, *profile, out);
  // Whatever matched none of the names above runs connect, the command that writes. A new command
  // therefore needs its own test above this line.
  return run_connect(args, ctx, *profile, out);
}

}  // namespace ulvane::cli
