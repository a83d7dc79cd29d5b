/*
 * Downloads the pending update, verifies it, places it beside the running version and starts it.
 * install_update leads: it claims the phase, calls download, has the host stop its services, calls
 * put_in_place and ends the program. During the download the receiving side feeds a PackageWriter,
 * whose own thread writes and hashes. A failure after the claim goes through one of two lambdas
 * that log it, set the phase back to available and return the user's text. Under the install
 * folder R, R/versions holds one folder per version and R/bin is a link to one of them.
 */
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "appkit/app_paths.hpp"
#include "appkit/update_texts.hpp"
#include "platform/detached_process.hpp"
#include "platform/install_files.hpp"
#include "platform/thread.hpp"
#include "update/minisign.hpp"
#include "update/package_reader.hpp"
#include "update/update_service.hpp"

namespace ulvane::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCheckFirst = "Check for an update first.";
constexpr std::string_view kDownloadPrefix = ".download-";
constexpr std::string_view kPartialMark = ".partial-";

// The private download folder: removed when it goes, unless an install took it over.
class ScratchFolder {
 public:
  explicit ScratchFolder(fs::path p) : path_(std::move(p)) {}
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  // Uses the form with an error code because a destructor must not throw; a folder that stays
  // behind is found by remove_leftovers in a later download.
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Owns the folder that `file` lies in: dropping this deletes the package, so it must live until
// unpacking is over.
struct Downloaded {
  std::unique_ptr<ScratchFolder> folder;
  fs::path file;
  std::uint64_t bytes = 0;
};

// Writes the package to its file and hashes it on a thread of its own, so that curl's receiving thread
// only copies. A few fixed buffers go round between the two: with all of them full the receiver waits,
// so memory stays bounded however fast the server sends. A failed write is kept and stops the transfer.
class PackageWriter {
 public:
  // Only borrows the descriptor: the caller keeps it open until the writer is gone.
  explicit PackageWriter(int fd) : fd_(fd) {}
  PackageWriter(const PackageWriter&) = delete;
  PackageWriter& operator=(const PackageWriter&) = delete;
  ~PackageWriter() {
    {
      std::lock_guard l(mu_);
      closed_ = true;
      abandoned_ = true;  // a transfer that failed: what is still queued is of no use
    }
    cv_.notify_all();
    // After finish() the thread is joined already and there is nothing left to wait for.
    if (thread_.joinable()) thread_.join();
  }

  // Must succeed before add() or finish() is called: without the thread nothing empties the
  // buffers.
  std::optional<std::string> start() {
    if (auto e = platform::Thread::start(thread_, "ulvane-upd-write", 256 * 1024, [this] { run(); }))
      return write_error(e);
    return std::nullopt;
  }

  // Copies `chunk` into the buffer being filled, handing full ones over; the write error once one failed.
  std::optional<std::string> add(std::string_view chunk) {
    // Starting empty, a 300 KiB chunk fills one buffer of 256 KiB, hands it over and leaves 44 KiB
    // in the next.
    while (!chunk.empty()) {
      if (!filling_.data) {
        std::unique_lock l(mu_);
        // `error_` belongs to the condition because a writer that failed gives no more buffers
        // back; without it the receiver would wait for ever. A returned buffer is taken before a
        // new one is made, so a fast disk may need fewer than four.
        cv_.wait(l, [&] { return !free_.empty() || made_ < kBuffers || error_; });
        if (error_) return error_;
        if (free_.empty()) {
          filling_.data = std::make_unique_for_overwrite<char[]>(kBufferBytes);
          ++made_;
        } else {
          filling_ = std::move(free_.back());
          free_.pop_back();
        }
      }
      const size_t take = std::min(chunk.size(), kBufferBytes - filling_.size);
      std::copy_n(chunk.data(), take, filling_.data.get() + filling_.size);
      filling_.size += take;
      chunk.remove_prefix(take);
      if (filling_.size == kBufferBytes) hand_over();
    }
    // Reports a failed write even when the whole chunk fitted into the current buffer and no wait
    // was needed.
    return failed();
  }

  // Asked after each chunk and also handed to https_get, so the flag spares the lock while all
  // goes well. The flag is set after `error_`, so whoever sees it finds the text there.
  std::optional<std::string> failed() {
    if (!failed_.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard l(mu_);
    return error_;
  }

  // Hands over the last bytes and waits for them to be written: the package's hash or the write error.
  std::expected<PackageHash, std::string> finish() {
    if (filling_.data && filling_.size > 0) hand_over();
    {
      std::lock_guard l(mu_);
      closed_ = true;
    }
    cv_.notify_all();
    thread_.join();
    // No lock is needed after the join: the thread that wrote `error_` and fed the hasher is gone.
    if (error_) return std::unexpected(*error_);
    return hasher_.finish();
  }

 private:
  static constexpr size_t kBufferBytes = 256 * 1024;
  // Four buffers of 256 KiB keep the memory for package data at 1 MiB or less.
  static constexpr size_t kBuffers = 4;

  struct Buffer {
    std::unique_ptr<char[]> data;
    size_t size = 0;
  };

  static std::string write_error(const std::error_code& e) { return "couldn't write the package: " + e.message(); }

  void hand_over() {
    {
      std::lock_guard l(mu_);
      full_.push_back(std::move(filling_));
    }
    // The move empties `data` but leaves the old `size`. Without this reset add() would take a
    // newly made buffer for a full one and hand it over with nothing copied in.
    filling_ = Buffer{};
    cv_.notify_all();
  }

  // Takes the oldest buffer, writes and hashes it outside the lock, then gives it back. Ends when
  // the queue is closed and empty, when it is abandoned, or at the first write error.
  void run() {
    while (true) {
      Buffer b;
      {
        std::unique_lock l(mu_);
        cv_.wait(l, [&] { return !full_.empty() || closed_; });
        // An abandoned queue is dropped even if buffers remain; a closed one is worked through
        // first.
        if (abandoned_ || full_.empty()) return;
        b = std::move(full_.front());
        full_.pop_front();
      }
      const std::string_view bytes(b.data.get(), b.size);
      if (auto e = platform::write_all(fd_, bytes)) {
        {
          std::lock_guard l(mu_);
          error_ = write_error(e);
          full_.clear();
        }
        failed_.store(true, std::memory_order_release);
        cv_.notify_all();
        return;
      }
      // Hashed after a successful write and in queue order, so the hash covers the bytes written
      // to the file, in their order.
      hasher_.update(bytes);
      b.size = 0;
      {
        std::lock_guard l(mu_);
        free_.push_back(std::move(b));
      }
      cv_.notify_all();
    }
  }

  const int fd_;
  PackageHasher hasher_;  // the writer thread's until finish() has joined it
  Buffer filling_;        // the receiver's
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Buffer> full_;
  std::vector<Buffer> free_;
  size_t made_ = 0;
  bool closed_ = false;
  bool abandoned_ = false;
  std::optional<std::string> error_;
  std::atomic<bool> failed_{false};
  platform::Thread thread_;
};

// Earlier runs that were stopped halfway leave a download folder or an unpacked version behind.
void remove_leftovers(const fs::path& root) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root, ec))
    if (e.path().filename().string().starts_with(kDownloadPrefix)) fs::remove_all(e.path(), ec);
  // The mark follows the version, as in "1.4.0.partial-", so it is looked for anywhere in the
  // name, not at the start.
  for (const auto& e : fs::directory_iterator(root / "versions", ec))
    if (e.path().filename().string().find(kPartialMark) != std::string::npos) fs::remove_all(e.path(), ec);
}

// Gives back the verified package in its private folder. The order of the locals matters on an
// early return: the writer is destroyed first and joins its thread, and only then do the
// descriptor and the folder go.
std::expected<Downloaded, std::string> download(UpdateService& app, const Updater& updater, const UpdateInfo& update,
                                                const PublicKey& key, const PackageSignature& sig,
                                                const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  remove_leftovers(root);
  auto dir = platform::make_private_dir(root, kDownloadPrefix);
  if (!dir) return std::unexpected("couldn't make a download folder in " + root.string() + ": " + dir.error().message());
  Downloaded out;
  out.folder = std::make_unique<ScratchFolder>(*dir);
  out.file = *dir / "package.tar.gz";
  auto fd = platform::create_exclusive(out.file, 0600);
  if (!fd) return std::unexpected("couldn't write the package: " + fd.error().message());

  PackageWriter writer(fd->get());
  if (auto e = writer.start()) return std::unexpected(*e);
  auto last = app.options.steady_now();
  auto status = https_get(
      update.url, updater.ca_file, updater.package,
      [&](std::string_view chunk, std::optional<std::uint64_t> size) -> std::optional<std::string> {
        if (auto e = writer.add(chunk)) return e;
        out.bytes += chunk.size();
        const auto now = app.options.steady_now();
        // Limited by time, not by chunk, because each progress change takes the lock twice and
        // emits a status.
        if (now - last >= app.options.progress_every) {
          last = now;
          std::optional<double> p;
          // Without a size, or with zero, there is no fraction to show. 30 of 120 bytes gives
          // 0.25; the cap keeps it at 1.0 if more arrives than was announced.
          if (size && *size > 0) p = std::min(1.0, static_cast<double>(out.bytes) / static_cast<double>(*size));
          set_update_status(app, change::Progress{p});
        }
        return std::nullopt;
      },
      [&] { return writer.failed(); });
  if (!status) return std::unexpected(status.error());
  // 204 lies within the 2xx range but brings no content, so it can't be a package.
  if (*status < 200 || *status > 299 || *status == 204)
    return std::unexpected("the package server answered status " + std::to_string(*status));
  // No flush to disk: the file is read back and checked again before it is unpacked, and a folder left
  // by a crash is removed by the next download.
  auto hash = writer.finish();
  if (!hash) return std::unexpected(hash.error());
  if (auto v = verify_package(key, sig, *hash, update.version); !v) return std::unexpected(v.error());
  return out;
}

// For R/versions/1.4.0/ulvane_app, two levels up is R/versions, which must equal `versions`. Both
// paths are resolved first, so a program started through the R/bin link counts too.
bool runs_from(const fs::path& program, const fs::path& versions) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(program, ec).parent_path().parent_path();
  const fs::path b = fs::weakly_canonical(versions, ec);
  return !ec && a == b;
}

// Unpacks, switches R/bin and starts the new program; on failure R/bin is as it was.
std::expected<void, std::string> put_in_place(UpdateService& app, const UpdateInfo& update, const PublicKey& key,
                                              const PackageSignature& sig, const fs::path& package,
                                              const fs::path& root, const fs::path& running_dir) {
  const auto hook = [&](InstallStep s) {
    if (app.options.install_hook) app.options.install_hook(s);
  };
  hook(InstallStep::before_unpack);
  // The file sat on disk while the services stopped: it is read back and checked again.
  if (auto v = verify_package_file(key, sig, package, update.version); !v) return std::unexpected(v.error());

  const fs::path versions = root / "versions";
  std::error_code ec;
  fs::create_directories(versions, ec);
  // Unpacks under a marked name and renames when complete, so the version's own name does not
  // stand for a half-unpacked folder. A run cut short leaves a name that remove_leftovers
  // recognises.
  auto partial = platform::make_private_dir(versions, update.version + std::string(kPartialMark));
  if (!partial) return std::unexpected("couldn't make a folder for the new version: " + partial.error().message());
  const fs::path final_dir = versions / update.version;
  bool placed = false;
  // Before the rename, final_dir may be an older folder, even the running one, and must stay;
  // `placed` says when it is ours to remove. After the rename the partial path no longer exists
  // and removing it does nothing.
  const auto undo = [&] {
    std::error_code e;
    fs::remove_all(*partial, e);
    if (placed) fs::remove_all(final_dir, e);
  };
  if (auto r = unpack_package(package, *partial, app.options.unpacked_cap); !r) {
    undo();
    return std::unexpected(r.error());
  }
  fs::permissions(*partial, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec, ec);
  // Must come before remove_all, which would otherwise delete the program that is running. It
  // compares the folders themselves, not their spelling, so a path through a link is recognised as
  // well.
  if (fs::equivalent(final_dir, running_dir, ec)) {
    undo();
    return std::unexpected("version " + update.version + " is the one running");
  }
  // A rename can't replace a folder that has content, so an older copy of this version goes first.
  fs::remove_all(final_dir, ec);
  fs::rename(*partial, final_dir, ec);
  if (ec) {
    undo();
    return std::unexpected("couldn't put the new version in place: " + ec.message());
  }
  placed = true;
  // The rename is flushed before the link is made to refer to the folder.
  if (auto e = platform::sync_dir(versions)) {
    undo();
    return std::unexpected("couldn't flush the new version: " + e.message());
  }

  hook(InstallStep::before_switch);
  const fs::path bin = root / "bin";
  // Kept for the way back. None means that there was no link to read, and a failed start then
  // removes R/bin.
  const auto old_target = platform::read_link(bin);
  // The target is relative, so it is resolved from R, where the link lies, and holds even if R is
  // moved as a whole.
  if (auto e = platform::switch_link(bin, fs::path("versions") / update.version)) {
    undo();
    return std::unexpected("couldn't switch " + bin.string() + " to the new version: " + e.message());
  }
  hook(InstallStep::before_start);
  // Started through R/bin, so a link that does not lead to the program shows up here, while it can
  // still be put back.
  auto started = platform::start_detached(bin / "ulvane_app", app.host.run_arguments());
  if (!started) {
    // The old programs stay in use: the link goes back before anything else.
    if (old_target)
      (void)platform::switch_link(bin, *old_target);
    else
      fs::remove(bin, ec);
    // Comes after the link is back; the other way round R/bin would for a moment point to a
    // deleted folder.
    undo();
    return std::unexpected("couldn't start the new ulvane_app: " + started.error().message());
  }
  // One previous version is kept: the one this run came from.
  for (const auto& e : fs::directory_iterator(versions, ec)) {
    const fs::path p = e.path();
    // With 1.2.0 running and 1.3.0 just installed, a remaining 1.1.0 is removed and those two
    // stay.
    if (p.filename() == update.version || fs::equivalent(p, running_dir, ec)) continue;
    fs::remove_all(p, ec);
  }
  return {};
}

}  // namespace

// Needs an update found by an earlier check. Blocks through download and install, and on success
// normally does not return, because the program ends; what it returns otherwise is the status or
// the user's failure text.
std::expected<Json, std::string> install_update(UpdateService& app) {
  UpdateInfo update;
  {
    std::lock_guard lock(app.upd.mu);
    if (app.upd.f.phase != UpdatePhase::available || !app.upd.f.pending) return std::unexpected(std::string(kCheckFirst));
    // Copied, because `pending` stays in the fields for another try and may change once the lock
    // is released.
    update = *app.upd.f.pending;
    // Test and switch share one hold: a second call sees "downloading" and is told to check first.
    apply_change(app.upd.f, change::Downloading{});
  }
  set_update_status(app, change::Nothing{});

  UpdateHost& host = app.host;
  const auto download_failed = [&](const std::string& text) -> std::expected<Json, std::string> {
    host.log_line("update download: " + text);
    std::string user = classify_update_error(text, "download");
    set_update_status(app, change::DownloadFailed{user});
    return std::unexpected(std::move(user));
  };
  // `restart` is true only for failures after release(). The services are started before the phase
  // returns to available, so a new try can't begin before that start is over.
  const auto install_failed = [&](const std::string& text, bool restart) -> std::expected<Json, std::string> {
    host.log_line("update install: " + text);
    std::string user = classify_update_error(text, "install");
    if (restart) host.app_start();
    set_update_status(app, change::InstallFailed{user});
    return std::unexpected(std::move(user));
  };

  // Address, key, signature and folder are settled before the package is requested, so a bad
  // setting costs no download.
  auto updater = make_updater(app);
  if (!updater) return download_failed(updater.error());
  auto key = parse_public_key(updater->public_key);
  if (!key) return download_failed(key.error());
  auto sig = parse_package_signature(update.signature);
  if (!sig) return download_failed(sig.error());
  const auto root = app.options.install_folder ? app.options.install_folder : install_folder(app.options.env);
  if (!root) return download_failed("there is no install folder: neither XDG_DATA_HOME nor HOME is set");

  auto got = download(app, *updater, update, *key, *sig, *root);
  if (!got) return download_failed(got.error());
  host.log_line("update: " + update.version + " downloaded and verified (" + std::to_string(got->bytes) + " bytes)");

  // A dry run ends here with nothing installed, and the package is deleted along with `got`. The
  // phase is then verified, so another install needs a new check.
  if (update_dry_run(app.options.env)) return set_update_status(app, change::Verified{});

  const auto program = app.options.running_program ? app.options.running_program : platform::running_program_path();
  // Tested while the services still run, so this failure needs no restart.
  if (!program || !runs_from(*program, *root / "versions"))
    return install_failed("this ulvane_app does not run from " + (*root / "versions").string() +
                              ", so it can't replace itself; install it there first",
                          false);

  set_update_status(app, change::Installing{});
  host.save_ui();
  // Waits for the shutdown before the new program is started, so the old services and the new ones
  // do not overlap.
  host.release();
  auto placed = put_in_place(app, update, *key, *sig, got->file, *root, program->parent_path());
  if (!placed) return install_failed(placed.error(), true);
  // Removed by hand, because exit_process normally does not return and the destructor would not be
  // reached.
  got->folder.reset();
  host.exit_process(0);
  return set_update_status(app, change::Nothing{});
}

}  // namespace ulvane::update
