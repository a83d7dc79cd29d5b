// ulvane: connects AI tools to a Library from a terminal.
#include <iostream>

#include "connect_cli/cli_program.hpp"
#include "platform/environment.hpp"

int main(int argc, char** argv) {
  using namespace ulvane;
  cli::CliContext ctx;
  ctx.env = platform::environment_variable;
  ctx.program = platform::running_program_path();
  const std::vector<std::string> args(argv + 1, argv + argc);
  return cli::run_cli_program(args, ctx, std::cout, std::cerr);
}
