// ulvane-mcp --http: the Library's remote endpoint served through this process's Backend (held
// lock, forwarding or read-only alike), with no relay link and no remote-access callback. It starts
// only when remote access is on, then serves until the process is ended from outside.
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>

#include "mcp_session/session_library.hpp"

namespace ulvane {

// The exit code when it cannot serve: 3 with remote access off (or remote.json unreadable), after
// releasing the Backend; 1 with "Error: " and the reason when the endpoint cannot start. Once the
// started line is written it does not return.
int serve_http_mode(const std::filesystem::path& library, const std::shared_ptr<SessionLibrary>& backend,
                    std::ostream& err);

}  // namespace ulvane
