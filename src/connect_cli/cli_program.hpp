// `ulvane` from its arguments to its exit code: the command line, then the one command, with help,
// version and errors printed where they belong (errors as "ulvane: <message>" on standard error).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "connect_cli/resolvers.hpp"

namespace ulvane::cli {

inline constexpr int kExitUsage = 2;

int run_cli_program(const std::vector<std::string>& args, const CliContext& ctx, std::ostream& out,
                    std::ostream& err);

}  // namespace ulvane::cli
