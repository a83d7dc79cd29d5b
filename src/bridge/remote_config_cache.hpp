// The settings as the endpoint reads them for each request it serves. The file is read every time;
// only its parse is kept, and only while the bytes read are the very bytes parsed last. So any edit
// (a revoked token, a new secret, remote access turned off), saved by the token store or rewritten
// in place within one tick of the file clock, counts from the next request, and an unchanged file
// costs one read and one comparison instead of a strict parse of every token.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/remote_config.hpp"

namespace ulvane {

class RemoteConfigCache {
 public:
  // remote_config_or_default of the Library, shared read-only: missing, unreadable and invalid
  // files give the default settings.
  std::shared_ptr<const RemoteConfig> read(const std::filesystem::path& library);

 private:
  std::mutex mutex_;
  bool have_ = false;  // bytes_ and config_ belong together
  std::string bytes_;
  std::shared_ptr<const RemoteConfig> config_;
};

}  // namespace ulvane
