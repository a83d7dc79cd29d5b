// The seven commands of `ulvane`: each resolves only what it needs, calls the connection library
// (which alone writes files) and prints plain lines. A command ends with an exit code, or with a
// message that the program prints as "ulvane: <message>" and exit code 2.
//
// Exit codes: 0 done or nothing to do; 1 a test failed or found no entry, a connect or undo failed,
// "all" found no tool; 3 a configuration file could not be read safely.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "connect_cli/cli_args.hpp"
#include "connect_cli/resolvers.hpp"

namespace ulvane::cli {

inline constexpr int kExitFailed = 1;
inline constexpr int kExitUnreadable = 3;

std::expected<int, std::string> run_command(const CliArgs& args, const CliContext& ctx, std::ostream& out);

// The folder after the first "--library" among the string arguments of the tool's entry, or none.
std::optional<fs::path> library_from_entry(ToolId tool, const Profile& profile);
std::vector<ToolId> installed_tools(const Profile& profile);

// Whole seconds as the server test's limit, the largest one when they do not fit.
std::chrono::milliseconds test_limit(std::uint64_t seconds);

}  // namespace ulvane::cli
