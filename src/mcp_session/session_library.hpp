// What the MCP session needs from the Library side. The process's one Backend sits behind it
// (a thin adapter); unit tests put a fake in its place. Every operation may be called from any
// request task at once and blocks its caller until the Library answers.
#pragma once

#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"
#include "mcp_session/caller_identity.hpp"
#include "mcp_session/resources.hpp"

namespace ulvane {

class SessionLibrary {
 public:
  virtual ~SessionLibrary() = default;

  // Opens the Library on first use; the attach note goes to standard error. The error is the open's.
  virtual Status open() = 0;
  // Runs one tool for `caller`: its reply object, or the CoreError that becomes the tool error object.
  virtual Result<Json> route_call(const std::string& tool, const Json& arguments, const Caller& caller) = 0;
  // Every resource file of the Library, grouped by Idrel in id order, paths in byte order.
  virtual Result<std::vector<ResourceFile>> route_resources() = 0;
  // Reads one resource file as idrel_read does (its reply), leaving the caller's session state alone.
  virtual Result<Json> route_resource_read(const ResourceFile& file, const Caller& caller) = 0;
  // Records that `caller` connected (state reset and a bot_connected event).
  virtual Status route_connected(const Caller& caller) = 0;
  // Stops the pipe server, closes the writer and frees the Library's lock.
  virtual void release() = 0;
};

}  // namespace ulvane
