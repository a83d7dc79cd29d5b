#include "mcp/library_backend.hpp"

namespace ulvane {

namespace {

// Library access (the lock, the writer thread and call routing) is not part of this build yet, so
// the program says so at start-up instead of pretending to serve a Library.
class UnavailableLibrary final : public McpBackend {
 public:
  Status open() override { return fail(unavailable()); }
  Result<Json> route_call(const std::string&, const Json&, const Caller&) override { return fail(unavailable()); }
  Result<std::vector<ResourceFile>> route_resources() override { return fail(unavailable()); }
  Status route_connected(const Caller&) override { return fail(unavailable()); }
  void release() override {}

 private:
  static CoreError unavailable() {
    return CoreError::internal("Library access is not built into this ulvane-mcp yet; nothing was opened.");
  }
};

}  // namespace

std::shared_ptr<McpBackend> make_library_backend(const std::string&) { return std::make_shared<UnavailableLibrary>(); }

}  // namespace ulvane
