// The one temporary folder of the tests: fresh and owner-only under the system temp folder (or under
// /tmp with a short name, for socket paths), removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ulvane::testing {

class TempDir {
 public:
  TempDir() : TempDir((std::filesystem::temp_directory_path() / "ulvane-test-XXXXXX").string()) {}
  // `pattern` ends in "XXXXXX"; mkdtemp makes the folder owner-only.
  explicit TempDir(std::string pattern) {
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    // A test may have taken away the folder's rights to make a write fail.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

  // Writes `bytes` to the "/"-separated path under the folder, making its folders.
  std::filesystem::path write(std::string_view rel, std::string_view bytes) const {
    std::filesystem::path p = path_ / std::filesystem::path(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  std::string read(std::string_view rel) const {
    std::ifstream in(path_ / std::filesystem::path(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(std::string_view rel) const { return std::filesystem::exists(path_ / std::filesystem::path(rel)); }

 private:
  std::filesystem::path path_;
};

// Short path under /tmp: socket paths must stay within the system's 107 bytes.
class PipeTempDir : public TempDir {
 public:
  PipeTempDir() : TempDir("/tmp/ulv-XXXXXX") {}
};

inline std::string read_file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace ulvane::testing
