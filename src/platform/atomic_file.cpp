#include "platform/atomic_file.hpp"

#include "platform/install_files.hpp"

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ulvane::platform {

namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return {errno, std::system_category()}; }

// A rename that fails for these may pass a moment later (the target busy, a signal); every other
// failure (no room, no permission, a folder in the way) stays, so trying again only delays the error.
bool rename_may_clear(int error) { return error == EBUSY || error == EINTR || error == EAGAIN; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result; NFS and some FUSE file systems report write errors only here.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Six characters from A-Z, a-z, 0-9, uniform: bytes at or above 248 (4 * 62) are drawn again.
std::error_code random_suffix(std::string& out) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  out.clear();
  while (out.size() < 6) {
    unsigned char buf[16];
    const ssize_t n = ::getrandom(buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    for (ssize_t i = 0; i < n && out.size() < 6; ++i) {
      if (buf[i] < 248) out.push_back(kAlphabet[buf[i] % 62]);
    }
  }
  return {};
}

constexpr int kNameAttempts = 100;

}  // namespace

std::expected<void, ReplaceError> replace_file(const fs::path& target, std::string_view bytes, FileAccess access) {
  const fs::path folder = target.parent_path();
  if (folder.empty() || !target.has_filename()) {
    return std::unexpected(ReplaceError{ReplaceStep::bad_target, std::make_error_code(std::errc::invalid_argument), {}});
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ReplaceError{ReplaceStep::make_folders, ec, {}});

  // The temp starts 0600 whenever the final mode is known, so content meant for a private file is
  // never readable by others, even for a moment.
  struct stat st{};
  const bool keep_mode = access == FileAccess::keep && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  const mode_t final_mode = access == FileAccess::owner_only ? 0600 : keep_mode ? (st.st_mode & 07777) : 0;
  const bool set_mode = access == FileAccess::owner_only || keep_mode;
  const mode_t create_mode = set_mode ? 0600 : 0666;

  fs::path temp;
  int raw = -1;
  std::string suffix;
  for (int attempt = 0; attempt < kNameAttempts && raw < 0; ++attempt) {
    if (auto rerr = random_suffix(suffix)) return std::unexpected(ReplaceError{ReplaceStep::create_temp, rerr, temp});
    temp = folder / (".ulvane-" + suffix + ".tmp");
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
    if (raw < 0 && errno != EEXIST) break;
  }
  if (raw < 0) return std::unexpected(ReplaceError{ReplaceStep::create_temp, last_error(), temp});
  Fd fd(raw);

  auto fail_and_remove = [&](ReplaceStep step, std::error_code code) {
    ::unlink(temp.c_str());
    return std::unexpected(ReplaceError{step, code, temp});
  };
  if (set_mode && ::fchmod(fd.get(), final_mode) != 0) return fail_and_remove(ReplaceStep::write_temp, last_error());
  // Run as root, a replaced file would otherwise pass to root; it stays its owner's.
  if (keep_mode && ::geteuid() == 0 && (st.st_uid != 0 || st.st_gid != 0) &&
      ::fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
    return fail_and_remove(ReplaceStep::write_temp, last_error());
  }
  if (auto werr = write_all(fd.get(), bytes)) return fail_and_remove(ReplaceStep::write_temp, werr);
  if (::fsync(fd.get()) != 0) return fail_and_remove(ReplaceStep::flush_temp, last_error());
  if (fd.close() != 0) return fail_and_remove(ReplaceStep::flush_temp, last_error());

  std::error_code rename_error;
  bool renamed = false;
  for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
    if (::rename(temp.c_str(), target.c_str()) == 0) {
      renamed = true;
      break;
    }
    rename_error = last_error();
    if (!rename_may_clear(errno) || attempt + 1 == kRenameAttempts) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!renamed) return fail_and_remove(ReplaceStep::rename, rename_error);

  if (auto serr = sync_dir(folder)) return std::unexpected(ReplaceError{ReplaceStep::sync_folder, serr, {}});
  return {};
}

}  // namespace ulvane::platform
