// Store benchmarks: the writer's Library open (first, then again with nothing changed), full-text
// search over 100,000 chunks, and the undo journal's size after 10,000 small log writes: driven on the
// journal directly (before and after compaction), and through the real writer thread with its own
// batching and idle maintenance. Figures are reported as counters; ratios are taken within one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/access/core.hpp"
#include "core/base/caller.hpp"
#include "core/formats/library_layout.hpp"
#include "core/store/sqlite_db.hpp"
#include "core/store/library_files.hpp"
#include "core/store/history.hpp"
#include "core/store/index.hpp"
#include "core/store/journal.hpp"
#include "core/store/recovery.hpp"

namespace fs = std::filesystem;
using namespace ulvane;

namespace {

using Clock = std::chrono::steady_clock;

// Wall time on the steady clock, so a change of the system time can't bend it. Unlike cpu_ms it
// also counts time spent waiting for the disk.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of this process (user and system), which other work on a shared machine disturbs less.
double cpu_ms() {
  timespec ts{};
  // This clock adds up all threads of the process, so work done on helper threads counts too. 2 s
  // and 500,000,000 ns give 2500 ms.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Owns one folder under the system's temp directory and removes it with its contents at the end of
// the scope. Each benchmark declares it before the databases, the history or the Core, because
// locals are destroyed in reverse order: those go first and the folder last.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name) : path_(fs::temp_directory_path() / ("ulvane-bench-" + name)) {
    // std::abort runs no destructors, so an aborted run leaves its folder behind. Clearing it here
    // makes the next run start from an empty one.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Replaces the whole file and creates missing parents, so callers can name log/ or workflows/
// files straight away. The stream is a temporary that closes at the end of its statement, so the
// text has left its buffer before the caller's next step.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A word list with a long tail, so queries hit a few chunks or many.
class Words {
 public:
  explicit Words(unsigned seed) : rng_(seed) {
    // The list is the same for every seed, which only steers the picks: queries drawn with another
    // seed still use words that are in the texts. The number makes each word unique, e.g. i = 0
    // gives wa0 and i = 27 gives wb27.
    for (int i = 0; i < 3000; ++i) words_.push_back(fmt::format("w{}{}", static_cast<char>('a' + i % 26), i));
  }
  // Cubing x pushes picks towards the front of the list. x = 0.5 gives 0.125 * 2999 = 374.9, so
  // word 374: half of all picks fall on the first 375 of 3000 words. x = 0.9 gives word 2186.
  // Scaling by size minus one keeps the index in range even at x = 1.
  std::string pick() {
    std::uniform_real_distribution<double> u(0, 1);
    const double x = u(rng_);
    return words_[static_cast<size_t>(x * x * x * static_cast<double>(words_.size() - 1))];
  }
  // Joins n picks with single spaces, none at either end; n = 0 gives an empty string.
  std::string sentence(int n) {
    std::string s;
    // Appended piece by piece: a literal plus a temporary string trips a false -Wrestrict in g++ 12.
    for (int i = 0; i < n; ++i) {
      if (i) s += ' ';
      s += pick();
    }
    return s;
  }

 private:
  std::mt19937 rng_;
  std::vector<std::string> words_;
};

// Writes ten files per idrel: four at its top, three month logs and three workflows, so 1000
// idrels make 10,000 files. Several picks stand in the arguments of one call, whose evaluation
// order C++ leaves open, so a fixed seed repeats the texts for one build but not necessarily
// across compilers.
void make_idrel(const fs::path& lib, int n, Words& w) {
  const fs::path dir = idrel_dir(lib, fmt::format("idrel-{:04}", n));
  // Argument 1 is used twice, so the quoted line and the Goal section carry the same sentence.
  write_file(dir / "idrel.md", fmt::format("---\nid: idrel-{0:04}\ntitle: Idrel {0}\n---\n# Idrel {0}\n> {1}\n\n"
                                           "## Goal\n{1}\n## Rules\n- {2}\n- {3}\n## Current state\n{4}\n",
                                           n, w.sentence(8), w.sentence(10), w.sentence(10), w.sentence(30)));
  std::string tasks = "# Tasks\n## Open\n";
  for (int t = 1; t <= 10; ++t) tasks += fmt::format("- [ ] T-{:03} {}\n", t, w.sentence(7));
  write_file(dir / "tasks.md", tasks + "## Done\n");
  std::string decisions = "# Decisions\n";
  // The literal 0 before the day gives a two-digit day only while d stays below 10.
  for (int d = 1; d <= 4; ++d) decisions += fmt::format("### D-{:03} · 2026-11-0{} · {}\nDecision: {}\n", d, d, w.sentence(4), w.sentence(20));
  write_file(dir / "decisions.md", decisions);
  write_file(dir / "inbox.md", fmt::format("# Inbox\n## Items\n- {}\n- {}\n", w.sentence(12), w.sentence(12)));
  for (const char* month : {"2026-10", "2026-11", "2026-12"}) {
    std::string log = fmt::format("# Log {}\n", month);
    for (int l = 0; l < 8; ++l) log += fmt::format("- {} · bot · did · {}\n", month, w.sentence(9));
    write_file(dir / "log" / (std::string(month) + ".md"), log);
  }
  for (const char* wf : {"render", "release", "review"}) {
    write_file(dir / "workflows" / (std::string(wf) + ".md"),
               fmt::format("---\ntitle: {}\ntriggers: [{}]\n---\n## Steps\n1. {}\n2. {}\n", wf, w.pick(), w.sentence(12), w.sentence(12)));
  }
}

// The writer's open of a Library without pending journal rows, in its order, with the comparison
// against HEAD that the writer thread makes before its first job: the temp sweep's walk lists the
// files, the index rebuild reads each once and hands their blob ids on.
size_t writer_open(const fs::path& lib) {
  // Any failure in these benchmarks aborts the whole program, since an open that stopped halfway
  // would report a time that is too short.
  if (!ensure_library_dirs(lib)) std::abort();
  IdrelListing listed;
  clear_git_locks(lib, &listed);
  auto journal = open_journal(state_dir(lib) / "undo.db");
  auto index = open_index(state_dir(lib) / "index.db");
  if (!journal || !index) std::abort();
  // Filled by rebuild_index and used by recover_pending, so the rebuild has to come first.
  BlobIds read;
  auto n = index->rebuild_index(lib, &read, &listed);
  if (!n) std::abort();
  auto history = open_history(lib);
  if (!history || !recover_pending(lib, *history, *journal, {}, &read, &*index)) std::abort();
  // The journal, index and history are locals and are destroyed on return, so the next call has to
  // open them all again.
  return *n;
}

// Builds and commits 1000 idrels once, then opens the Library twice in each iteration: first
// without an index, then with the one the first open left. The benchmark's own time column covers
// both opens; the counters tell them apart.
void BM_LibraryOpen(benchmark::State& state) {
  ScratchDir scratch("open");
  const fs::path lib = scratch.path();
  Words words(7);
  for (int i = 0; i < 1000; ++i) make_idrel(lib, i, words);
  // The files are in the history, as the writer leaves them, so recovery checks every one of them.
  {
    if (!ensure_library_dirs(lib)) std::abort();
    // Lives only in this block, so it is gone before the first timed open makes its own history.
    auto history = open_history(lib);
    std::vector<std::string> paths;
    for (const std::string& id : idrel_ids(lib)) {
      std::vector<std::string> files;
      walk_files(idrel_dir(lib, id), idrel_dir(lib, id), files);
      // commit_paths takes paths relative to the Library root, while walk_files is given the
      // idrel's folder as its base, hence the prefix put back here.
      for (const std::string& f : files) paths.push_back(fmt::format("projects/{}/{}", id, f));
    }
    if (!history->commit_paths(paths, "Bench", "bench", "seed\n", 1765000000, 0)) std::abort();
  }
  std::vector<double> first_ms, second_ms, first_cpu, second_cpu;
  size_t files = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The two side files go together with the database: a write-ahead log left from the old index
    // must not meet a new one. fs::remove accepts a file that is not there. The journal and the
    // history stay, so only the index is built anew.
    for (const char* f : {"index.db", "index.db-wal", "index.db-shm"}) fs::remove(state_dir(lib) / f);
    state.ResumeTiming();
    auto t0 = Clock::now();
    double c0 = cpu_ms();
    files = writer_open(lib);
    first_ms.push_back(ms_since(t0));
    first_cpu.push_back(cpu_ms() - c0);
    // Nothing is touched between the two opens, so the second one shows the cost of finding that
    // nothing changed.
    t0 = Clock::now();
    c0 = cpu_ms();
    writer_open(lib);
    second_ms.push_back(ms_since(t0));
    second_cpu.push_back(cpu_ms() - c0);
  }
  // Medians, so one disturbed run on a shared machine does not decide the figure.
  auto median = [](std::vector<double> v) {
    // Sorts its own copy, so the samples keep their order. Five values give index 2, the middle
    // one; an even number would give the upper of the two middle ones. The vector must not be
    // empty.
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["files"] = static_cast<double>(files);
  state.counters["first_ms"] = median(first_ms);
  state.counters["second_ms"] = median(second_ms);
  // A ratio of two medians, not a median of ratios: 800 ms and 200 ms give 0.25, and lower means
  // the second open saves more.
  state.counters["second_over_first"] = median(second_ms) / median(first_ms);
  state.counters["cpu_second_over_first"] = median(second_cpu) / median(first_cpu);
}
BENCHMARK(BM_LibraryOpen)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_Search100k(benchmark::State& state) {
  ScratchDir scratch("search");
  auto index = open_index(scratch.path() / "index.db");
  if (!index) std::abort();
  Words words(11);
  // 1,000 month logs of 100 items: 100,000 chunks.
  for (int f = 0; f < 1000; ++f) {
    std::string log;
    for (int l = 0; l < 100; ++l) log += fmt::format("- 2026-12-01 · bot · did · {}\n", words.sentence(12));
    // 100 idrels with ten months each give 1000 different pairs, so no log takes the place of
    // another. f = 257 becomes idrel-057 and log/2026-03.md, f = 999 becomes idrel-099 and
    // log/2026-10.md.
    if (!index->reindex_file(fmt::format("idrel-{:03}", f % 100), fmt::format("log/2026-{:02}.md", f / 100 + 1), log)) {
      std::abort();
    }
  }
  Words queries(99);
  std::vector<double> latencies;
  size_t hits = 0;
  for (auto _ : state) {
    // The number of samples so far picks the length, so queries alternate between two and three
    // words. The query is built before t0 and stays out of the latency.
    const std::string q = queries.sentence(2 + static_cast<int>(latencies.size() % 2));
    const auto t0 = Clock::now();
    auto r = index->search_index(q, std::nullopt, std::nullopt, 10, {" ", " OR "});
    latencies.push_back(ms_since(t0));
    if (!r) std::abort();
    hits += r->size();
  }
  std::sort(latencies.begin(), latencies.end());
  // Needs the sorted samples and rounds the rank down. With 2000 samples p50 is index 999 and p99
  // is index 1979, which leaves 20 slower ones above it.
  auto pct = [&](double p) { return latencies[static_cast<size_t>(p * static_cast<double>(latencies.size() - 1))]; };
  state.counters["p50_ms"] = pct(0.50);
  state.counters["p99_ms"] = pct(0.99);
  state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(latencies.size());
}
BENCHMARK(BM_Search100k)->Iterations(2000)->Unit(benchmark::kMillisecond);

// Bytes the database really uses (pages in use) and its files on disk.
std::pair<double, double> journal_size(sql::Database& db, const fs::path& file) {
  // Moves the write-ahead log's pages into the main file and cuts the log to zero bytes, so that
  // the file sizes below don't count a page twice.
  if (!db.exec("PRAGMA wal_checkpoint(TRUNCATE);")) std::abort();
  auto st = db.prepare(
      "SELECT (SELECT page_count FROM pragma_page_count()) - (SELECT freelist_count FROM pragma_freelist_count()),"
      " (SELECT page_size FROM pragma_page_size())");
  if (!st || !st->step()) std::abort();
  // Pages in the file less the free ones, times the page size: 1000 pages with 200 free at 4096
  // bytes are 3,276,800 bytes in use.
  const double live = static_cast<double>(st->column_int(0) * st->column_int(1));
  std::error_code ec;
  double disk = 0;
  for (const char* suffix : {"", "-wal"}) {
    // A missing file sets ec and adds nothing, so a database without a log file is still measured.
    const auto size = fs::file_size(file.string() + suffix, ec);
    if (!ec) disk += static_cast<double>(size);
  }
  return {live, disk};
}

// Adds up file lengths, not the disk blocks they occupy.
double folder_bytes(const fs::path& dir) {
  double total = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) total += static_cast<double>(e.file_size());
  }
  return total;
}

// Each write hands the journal the whole log before and after it, so write i carries i - 1 and i
// lines. Over 10,000 writes that is 100 million lines for a log of 10,000, which is what
// compaction has to deal with.
void BM_JournalMonthLog10k(benchmark::State& state) {
  for (auto _ : state) {
    ScratchDir scratch("journal");
    const fs::path lib = scratch.path();
    if (!ensure_library_dirs(lib)) std::abort();
    auto history = open_history(lib);
    const fs::path db = state_dir(lib) / "undo.db";
    auto journal = open_journal(db);
    if (!history || !journal) std::abort();
    Words words(5);
    const std::string path = "projects/site/log/2026-12.md";
    std::string text = "# Log 2026-12\n";
    std::vector<std::string> batch;
    const auto t0 = Clock::now();
    for (uint64_t i = 1; i <= 10000; ++i) {
      // A copy, because the next line extends text in place and the journal needs both states.
      const std::string before = text;
      text += fmt::format("- 2026-12-14 09:{:02} · claude-code · did · {}\n", i % 60, words.sentence(5));
      JournalWrite w;
      w.undo_id = new_undo_id(i);
      w.bot = "Claude Code";
      w.idrel = "site";
      w.tool = "idrel_log";
      w.what = "log line";
      w.at = 1765000000 + static_cast<int64_t>(i);
      // The journal row comes before the file changes on disk and stays without a commit id until
      // its batch is committed.
      if (!journal->record_write(w, {{path, before, text}})) std::abort();
      // Kept until the commit that covers the write exists. 10,000 writes make 156 batches of 64
      // and a last one of 16, which the test for i == 10000 flushes.
      batch.push_back(w.undo_id);
      // The writer commits a batch of at most 64 writes.
      if (batch.size() == 64 || i == 10000) {
        // The file is written once per batch, so a commit holds only the text after the batch's
        // last write; the states in between are in the journal alone.
        write_file(lib / path, text);
        auto commit = history->commit_paths({path}, "Claude Code", "claude-code", "batch\n", w.at, 0);
        if (!commit || !journal->set_commit_id(batch, *commit)) std::abort();
        batch.clear();
      }
    }
    const double write_ms = ms_since(t0);
    // Measured between the two timed parts, so the checkpoint counts in neither.
    const auto [live_before, disk_before] = journal_size(journal->database(), db);
    const auto t1 = Clock::now();
    // Compaction passes texts to the history through this callback, which holds history by
    // reference.
    BlobStore store = [&](std::string_view bytes) { return history->store_blob(bytes); };
    for (;;) {
      // The result has two layers: no value means failure, and the bool inside tells whether there
      // is more to compact. The loop needs both tests.
      auto more = journal->compact_journal(4, store);
      if (!more) std::abort();
      if (!*more) break;
    }
    const double compact_ms = ms_since(t1);
    const auto [live_after, disk_after] = journal_size(journal->database(), db);
    state.counters["write_ms"] = write_ms;
    state.counters["compact_ms"] = compact_ms;
    state.counters["journal_live_MB_before"] = live_before / 1e6;
    state.counters["journal_disk_MB_before"] = disk_before / 1e6;
    state.counters["journal_live_MB_after"] = live_after / 1e6;
    state.counters["journal_disk_MB_after"] = disk_after / 1e6;
    // Texts that leave the journal end up here, so a smaller journal has to be read together with
    // this figure.
    state.counters["history_MB_after"] = folder_bytes(state_dir(lib) / "history") / 1e6;
    state.counters["log_KB"] = static_cast<double>(text.size()) / 1e3;
  }
}
// One iteration builds everything from scratch. The counters are set inside the loop, so with more
// iterations only the last one's figures would remain.
BENCHMARK(BM_JournalMonthLog10k)->Iterations(1)->Unit(benchmark::kSecond);

// 10,000 one-line idrel_log calls through the writer thread, each durable, then nothing but the
// writer's idle turns until every committed write's texts have moved into the history.
void BM_WriterMonthLog10k(benchmark::State& state) {
  for (auto _ : state) {
    ScratchDir scratch("writer-journal");
    // A folder below the scratch one, so open_library is given a path that does not exist yet.
    const fs::path lib = scratch.path() / "Library";
    auto opened = open_library(lib);
    if (!opened) std::abort();
    // Keeps the Core alive through the wait below, which depends on the writer's idle turns.
    std::shared_ptr<Core> core = *opened;
    const Caller bot = caller_new("Bench bot");
    if (!submit_call(*core, "idrel_create", Json{{"title", "Site"}}, bot)) std::abort();
    Words words(5);
    const auto t0 = Clock::now();
    // One call at a time: the next line is submitted only after the previous call has returned, so
    // write_ms is the sum of full round trips.
    for (int i = 0; i < 10000; ++i) {
      if (!submit_call(*core, "idrel_log", Json{{"idrel", "site"}, {"text", words.sentence(5)}}, bot)) std::abort();
    }
    const double write_ms = ms_since(t0);
    // A second connection to the journal, which sees only what the writer has committed.
    auto db = sql::Database::open(state_dir(lib) / "undo.db", sql::OpenMode::read_write_create);
    if (!db) std::abort();
    auto count = [&](const char* query) {
      // Prepared anew for each poll and destroyed on return, which ends the read, so the next poll
      // sees the writer's newer commits.
      auto st = db->prepare(query);
      if (!st || !st->step()) std::abort();
      return st->column_int(0);
    };
    const auto t1 = Clock::now();
    // The first count finds texts still in the journal, the second finds writes that no commit
    // covers yet. Both must be zero in the same pass.
    while (count("SELECT count(*) FROM changes WHERE before IS NOT NULL OR after IS NOT NULL") > 0 ||
           count("SELECT count(*) FROM writes WHERE commit_id IS NULL") > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Exact to about one poll: a state reached just after a check is noticed up to 50 ms later.
    const double catch_up_ms = ms_since(t1);
    const auto [in_use, disk] = journal_size(*db, state_dir(lib) / "undo.db");
    state.counters["write_ms"] = write_ms;
    state.counters["catch_up_ms"] = catch_up_ms;
    state.counters["journal_in_use_MB"] = in_use / 1e6;
    state.counters["journal_disk_MB"] = disk / 1e6;
    // 1.0 means that the files hold nothing but pages in use; 1.25 means a quarter more on disk.
    state.counters["disk_over_in_use"] = disk / in_use;
  }
}
BENCHMARK(BM_WriterMonthLog10k)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
