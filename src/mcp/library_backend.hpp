// The backend ulvane-mcp runs on: the process's one handle on its Library.
#pragma once

#include <memory>
#include <string>

#include "mcpserver/mcp_backend.hpp"

namespace ulvane {

std::shared_ptr<McpBackend> make_library_backend(const std::string& library);

}  // namespace ulvane
