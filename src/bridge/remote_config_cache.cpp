#include "bridge/remote_config_cache.hpp"

#include "bridge/remote_config_reader.hpp"
#include "core/formats/library_layout.hpp"
#include "platform/file_read.hpp"

namespace ulvane {

std::shared_ptr<const RemoteConfig> RemoteConfigCache::read(const std::filesystem::path& library) {
  static const auto defaults = std::make_shared<const RemoteConfig>();
  // Neither a missing nor an unreadable file has bytes to compare; both are the defaults, and the
  // next file that appears is parsed afresh.
  auto bytes = platform::read_file_bytes(remote_config_path(library));
  if (!bytes) return defaults;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (have_ && bytes_ == *bytes) return config_;
  }
  auto parsed = read_remote_config(*bytes);
  auto config = parsed ? std::make_shared<const RemoteConfig>(std::move(*parsed)) : defaults;
  std::lock_guard<std::mutex> guard(mutex_);
  bytes_ = std::move(*bytes);
  config_ = config;
  have_ = true;
  return config;
}

}  // namespace ulvane
