// The backend ulvane-mcp runs on: the process's one handle on its Library.
#pragma once

#include <memory>
#include <string>

#include "mcp_session/session_library.hpp"

namespace ulvane {

std::shared_ptr<SessionLibrary> make_backend_session_library(const std::string& library);

}  // namespace ulvane
