// The desktop app's two heavy administration commands, each beside its floor in the same run:
// `files` over an Idrel of 500 files (about 20 MB) against reading and hashing the same files, and
// `save_file` of a 500 KB file against a direct guarded write of the same change. Also the conflict
// path of save_file for two 512 KB texts with every line changed.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_library.hpp"
#include "core/access/admin_command.hpp"
#include "core/base/text.hpp"
#include "core/library/guarded_write.hpp"
#include "core/library/pending_writes.hpp"
#include "core/store/library_files.hpp"
#include "platform/file_read.hpp"

using namespace ulvane;
using namespace ulvane::bench;

namespace {

// A Markdown text of about `bytes` bytes whose lines all carry `tag`.
std::string markdown(std::size_t bytes, std::string_view tag) {
  std::string s = "# A file of the bench\n\n";
  for (int i = 0; s.size() < bytes; ++i) {
    s += fmt::format("- {} line {} of a long Idrel file, with some words to count\n", tag, i);
  }
  return s;
}

void report(const char* what, const Percentiles& measured, const Percentiles& floor, const char* floor_name) {
  std::printf("%-28s p50 %9.1f us  p99 %9.1f us | %-22s p50 %9.1f us | ratio %.2fx\n", what, measured.p50_us,
              measured.p99_us, floor_name, floor.p50_us, measured.p50_us / floor.p50_us);
}

}  // namespace

int main() {
  BenchLibrary lib("admin");
  const Caller app = caller_new("Ulvane app");
  auto created = lib.call("idrel_create", Json{{"title", "Bench"}});
  if (!created) {
    std::fprintf(stderr, "setup failed: %s\n", core_error_display(created.error()).c_str());
    return 1;
  }
  const std::string id = (*created)["idrel"];
  const std::filesystem::path dir = idrel_dir(lib.root(), id);

  // files: 500 files of 40 KB.
  for (int i = 0; i < 496; ++i) put_file(dir / fmt::format("notes/part-{:03}.md", i), markdown(40'000, "note"));
  std::vector<std::string> paths;
  walk_files(dir, dir, paths);
  std::size_t total = 0;
  std::vector<double> listed, floor;
  for (int round = 0; round < 15; ++round) {
    auto t0 = Mono::now();
    auto r = admin_command(lib.engine(), "files", Json{{"idrel", id}}, app);
    listed.push_back(micros(Mono::now() - t0));
    if (!r) return 1;
    t0 = Mono::now();
    total = 0;
    for (const std::string& p : paths) {
      auto bytes = platform::read_file_bytes(join_rel(dir, p));
      if (!bytes) return 1;
      total += bytes->size() + short_hash(*bytes).size();
    }
    floor.push_back(micros(Mono::now() - t0));
  }
  std::printf("files: %zu files, %.1f MB\n", paths.size(), static_cast<double>(total) / 1e6);
  report("files", percentiles(listed), percentiles(floor), "read + hash");

  // save_file of 500 KB: each save replaces the other text, as does each direct write.
  const std::string texts[2] = {markdown(500'000, "first"), markdown(500'000, "second")};
  const std::string rel = "notes/big.md";
  const std::string lib_path = idrel_file_path(id, rel);
  std::string hash = "new";
  std::vector<double> saved, written;
  for (int i = 0; i < 40; ++i) {
    const std::string& text = texts[i % 2];
    auto t0 = Mono::now();
    auto r = admin_command(lib.engine(), "save_file",
                           Json{{"idrel", id}, {"path", rel}, {"content", text}, {"base_hash", hash}}, app);
    saved.push_back(micros(Mono::now() - t0));
    if (!r) {
      std::fprintf(stderr, "save failed: %s\n", core_error_display(r.error()).c_str());
      return 1;
    }
    hash = (*r)["hash"];
    // The same change straight through the guarded write: from this text to the other and back.
    const std::string& other = texts[(i + 1) % 2];
    for (const std::string* t : {&other, &text}) {
      PendingWrites pending;
      stage_text(pending, lib_path, *t);
      t0 = Mono::now();
      auto w = guarded_write(lib.engine(), std::move(pending), app.bot, "app_edit", id, "bench");
      if (t == &other) written.push_back(micros(Mono::now() - t0));
      if (!w) return 1;
    }
  }
  report("save_file 500 KB", percentiles(saved), percentiles(written), "guarded_write");

  // The conflict path: 512 KB on disk, 512 KB sent, every line different.
  const std::string current = markdown(512 * 1024 - 100, "disk");
  const std::string yours = markdown(512 * 1024 - 100, "app");
  put_file(dir / "notes/conflict.md", current);
  std::vector<double> conflicts;
  std::size_t diff_bytes = 0;
  for (int i = 0; i < 5; ++i) {
    auto t0 = Mono::now();
    auto r = admin_command(lib.engine(), "save_file",
                           Json{{"idrel", id}, {"path", "notes/conflict.md"}, {"content", yours}, {"base_hash", "stale"}},
                           app);
    conflicts.push_back(micros(Mono::now() - t0));
    if (r || r.error().kind != ErrorKind::conflict) return 1;
    diff_bytes = r.error().conflict.diff.size();
  }
  const Percentiles c = percentiles(conflicts);
  std::printf("%-28s p50 %9.1f us  p99 %9.1f us | diff %zu bytes\n", "save_file conflict 512 KB", c.p50_us, c.p99_us,
              diff_bytes);
  return 0;
}
