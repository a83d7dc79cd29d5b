/*
 * Adapts a Backend to the SessionLibrary interface by forwarding the session's calls to it. The
 * one Backend is a value member, so it is built with the adapter and lives exactly as long.
 */
#include "mcp/backend_session_library.hpp"

#include "core/access/backend.hpp"

namespace ulvane {

namespace {

// The MCP session's view of the process's one Backend.
class BackendSessionLibrary final : public SessionLibrary {
 public:
  explicit BackendSessionLibrary(const std::string& library) : backend_(library, "ulvane-mcp") {}

  // Only the error of the mode query matters here; the mode itself is dropped.
  Status open() override {
    auto mode = backend_.current_mode();
    if (!mode) return fail(mode.error());
    return {};
  }
  Result<Json> route_call(const std::string& tool, const Json& arguments, const Caller& caller) override {
    return backend_.route_call(tool, arguments, caller);
  }
  Result<std::vector<ResourceFile>> route_resources() override {
    auto entries = backend_.route_resources();
    if (!entries) return fail(entries.error());
    std::vector<ResourceFile> files;
    files.reserve(entries->size());
    // The entries are local to this call, so their strings are moved out. The pair order is idrel,
    // then path, and route_resource_read relies on it.
    for (auto& e : *entries) files.emplace_back(std::move(e.idrel), std::move(e.path));
    return files;
  }
  Result<Json> route_resource_read(const ResourceFile& file, const Caller& caller) override {
    return backend_.route_resource_read({file.first, file.second}, caller);
  }
  Status route_connected(const Caller& caller) override {
    // Success is reported whatever this call does, short of an exception.
    backend_.route_connected(caller);
    return {};
  }
  void release() override { backend_.release(); }

 private:
  Backend backend_;
};

}  // namespace

std::shared_ptr<SessionLibrary> make_backend_session_library(const std::string& library) {
  return std::make_shared<BackendSessionLibrary>(library);
}

}  // namespace ulvane
