#include "core/store/history_packs.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <git2/sys/mempack.h>
#include <git2/sys/odb_backend.h>

#include "core/formats/library_layout.hpp"
#include "platform/file_read.hpp"

namespace ulvane {

namespace fs = std::filesystem;

namespace {

using Odb = git::Handle<git_odb, git_odb_free>;
using PackBuilder = git::Handle<git_packbuilder, git_packbuilder_free>;

std::unexpected<CoreError> gitfail() { return fail(history_error(git::last_error_text())); }

fs::path pack_dir(const History& history) { return history_repo_dir(history.library()) / "objects" / "pack"; }

// A repository whose writes go to an in-memory object store and whose reads also find the
// history's objects on disk (through an alternate, which is only ever read).
struct Stage {
  git::Repository repo;
  git_odb_backend* memory = nullptr;  // owned by repo's object store

  static Result<Stage> open(const History& history) {
    git_odb* raw_odb = nullptr;
    if (git_odb_new(&raw_odb) != 0) return gitfail();
    Odb odb(raw_odb);
    git_odb_backend* memory = nullptr;
    if (git_mempack_new(&memory) != 0) return gitfail();
    if (git_odb_add_backend(odb.get(), memory, 1000) != 0) {
      memory->free(memory);
      return gitfail();
    }
    const std::string objects = (history_repo_dir(history.library()) / "objects").string();
    if (git_odb_add_disk_alternate(odb.get(), objects.c_str()) != 0) return gitfail();
    git_repository* r = nullptr;
    if (git_repository_wrap_odb(&r, odb.get()) != 0) return gitfail();
    return Stage{git::Repository(r), memory};
  }
};

// Writes what the stage's memory holds as one pack into the history's object store.
Status write_pack(History& history, Stage& stage) {
  git_buf pack = GIT_BUF_INIT;
  const int dumped = git_mempack_dump(&pack, stage.repo.get(), stage.memory);
  struct Release {
    git_buf* buf;
    ~Release() { git_buf_dispose(buf); }
  } release{&pack};
  if (dumped != 0) return gitfail();
  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, history.repository()) != 0) return gitfail();
  Odb odb(raw_odb);
  // The object store's own pack writer indexes the pack, flushes pack, index and folder, and lets
  // the store see the new pack at once.
  git_odb_writepack* writer = nullptr;
  if (git_odb_write_pack(&writer, odb.get(), nullptr, nullptr) != 0) return gitfail();
  git_indexer_progress progress{};
  const bool written =
      writer->append(writer, pack.ptr, pack.size, &progress) == 0 && writer->commit(writer, &progress) == 0;
  const std::string why = written ? std::string() : git::last_error_text();
  writer->free(writer);
  if (!written) return fail(history_error(why));
  return {};
}

git::Tree tree_of_commit(git_commit* commit) {
  git_tree* t = nullptr;
  if (git_commit_tree(&t, commit) != 0) return nullptr;
  return git::Tree(t);
}

// The object ids a pack index (version 2) lists; none for anything else.
std::optional<std::vector<git_oid>> pack_index_ids(const fs::path& idx) {
  auto bytes = platform::read_file_bytes(idx);
  if (!bytes) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes->data());
  auto be32 = [&](size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | uint32_t{b[at + 3]};
  };
  constexpr size_t kFanout = 8, kIds = kFanout + 256 * 4;
  if (bytes->size() < kIds || be32(0) != 0xff744f63u || be32(4) != 2) return std::nullopt;
  const size_t n = be32(kFanout + 255 * 4);
  if (bytes->size() < kIds + n * GIT_OID_RAWSZ) return std::nullopt;
  std::vector<git_oid> ids(n);
  for (size_t i = 0; i < n; ++i) git_oid_fromraw(&ids[i], b + kIds + i * GIT_OID_RAWSZ);
  return ids;
}

}  // namespace

namespace {

// What one staged commit takes for a path instead of the file: none when the file is to be read,
// an empty text slot when the file is known to be gone.
using KnownText = std::optional<std::optional<std::string_view>>;

// Makes one commit's objects in the stage, on top of `parent` (none for the very first commit).
Result<git_oid> stage_commit(const History& history, git_repository* staged, const std::optional<git_oid>& parent_id,
                             const std::vector<std::string>& paths, std::string_view name, std::string_view email,
                             std::string_view message, int64_t time, int32_t offset_minutes,
                             const std::function<KnownText(const std::string&)>& known) {
  git::Commit parent;
  if (parent_id) {
    git_commit* c = nullptr;
    if (git_commit_lookup(&c, staged, &*parent_id) != 0) return gitfail();
    parent.reset(c);
  }
  git::Tree base;
  if (parent) {
    base = tree_of_commit(parent.get());
    if (!base) return gitfail();
  } else {
    git_treebuilder* b = nullptr;
    if (git_treebuilder_new(&b, staged, nullptr) != 0) return gitfail();
    git::TreeBuilder builder(b);
    git_oid empty;
    if (git_treebuilder_write(&empty, builder.get()) != 0) return gitfail();
    git_tree* t = nullptr;
    if (git_tree_lookup(&t, staged, &empty) != 0) return gitfail();
    base.reset(t);
  }

  // One update per distinct path: libgit2 refuses a tree update that names a path twice.
  std::set<std::string> seen;
  std::vector<std::string> kept;
  for (const std::string& p : paths) {
    if (seen.insert(p).second) kept.push_back(p);
  }
  std::vector<git_tree_update> updates;
  updates.reserve(kept.size());
  auto upsert = [&](git_tree_update& u, std::string_view bytes) {
    if (git_blob_create_from_buffer(&u.id, staged, bytes.data(), bytes.size()) != 0) return false;
    u.action = GIT_TREE_UPDATE_UPSERT;
    u.filemode = GIT_FILEMODE_BLOB;
    updates.push_back(u);
    return true;
  };
  auto remove = [&](git_tree_update& u) {
    git_tree_entry* e = nullptr;
    if (git_tree_entry_bypath(&e, base.get(), u.path) == 0) {
      git_tree_entry_free(e);
      u.action = GIT_TREE_UPDATE_REMOVE;
      updates.push_back(u);
    }
  };
  for (const std::string& p : kept) {
    auto file = join_library_path(history.library(), p);
    if (!file) return fail(history_error(fmt::format("'{}' is not a path inside the Library", p)));
    git_tree_update u{};
    u.path = p.c_str();
    if (const KnownText k = known ? known(p) : KnownText()) {
      if (!*k) {
        remove(u);
      } else if (!upsert(u, **k)) {
        return gitfail();
      }
      continue;
    }
    auto bytes = platform::read_file_bytes(*file);
    if (bytes) {
      if (!upsert(u, *bytes)) return gitfail();
    } else if (!bytes.error().not_found) {
      return fail(history_error(fmt::format("cannot read {}: {}", p, bytes.error().text)));
    } else {
      remove(u);
    }
  }

  git_oid tree_id;
  if (git_tree_create_updated(&tree_id, staged, base.get(), updates.size(), updates.data()) != 0) return gitfail();
  git_tree* nt = nullptr;
  if (git_tree_lookup(&nt, staged, &tree_id) != 0) return gitfail();
  git::Tree new_tree(nt);

  const std::string safe_email = safe_signature_text(email, "ulvane");
  const std::string safe_name = safe_signature_text(name, safe_email);
  git_signature* s = nullptr;
  if (git_signature_new(&s, safe_name.c_str(), safe_email.c_str(), time, offset_minutes) != 0) return gitfail();
  git::Signature sig(s);

  const std::string msg(message);
  const git_commit* parents[1] = {parent.get()};
  git_oid commit_id;
  if (git_commit_create(&commit_id, staged, nullptr, sig.get(), sig.get(), nullptr, msg.c_str(), new_tree.get(),
                        parent ? 1 : 0, parents) != 0) {
    return gitfail();
  }
  return commit_id;
}

// Stages the commits that `stage_all` makes on top of HEAD, writes them as one pack, then moves HEAD
// from where it was to the last of them.
Status commit_staged(History& history, const CrashHook& crash,
                     const std::function<Result<std::optional<git_oid>>(git_repository*, std::optional<git_oid>)>& stage_all) {
  git_repository* repo = history.repository();
  std::optional<git_oid> parent_id;
  {
    git_oid id;
    if (git_reference_name_to_id(&id, repo, "HEAD") == 0) {
      parent_id = id;
    } else if (git_repository_head_unborn(repo) != 1) {
      // Only the very first commit has no parent: a HEAD that exists but cannot be read must not
      // start a second, parentless line that hides every earlier commit.
      return gitfail();
    }
  }
  auto opened = Stage::open(history);
  if (!opened) return fail(opened.error());
  Stage& stage = *opened;
  auto last = stage_all(stage.repo.get(), parent_id);
  if (!last) return fail(last.error());
  if (!*last) return {};

  // HEAD moves only once every object it leads to is on disk: a stop in between leaves an unused
  // pack, HEAD where it was, and the journal's writes without a commit for the next open.
  if (Status st = write_pack(history, stage); !st) return fail(st.error());
  crash_point(crash, "history:after-pack");
  std::string branch = "HEAD";
  {
    git_reference* h = nullptr;
    if (git_reference_lookup(&h, repo, "HEAD") != 0) return gitfail();
    git::Reference head(h);
    if (git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC) branch = git_reference_symbolic_target(head.get());
  }
  // Through a handle without the work tree: Git keeps no reference logs for a bare repository, which
  // nothing here reads and which would cost two more files flushed, with their folders, per commit.
  git_repository* bare = nullptr;
  if (git_repository_open_bare(&bare, history_repo_dir(history.library()).c_str()) != 0) return gitfail();
  git::Repository refs(bare);
  git_reference* moved = nullptr;
  if (git_reference_create_matching(&moved, refs.get(), branch.c_str(), &**last, 1,
                                    parent_id ? &*parent_id : nullptr, nullptr) != 0) {
    return gitfail();
  }
  git_reference_free(moved);
  return {};
}

}  // namespace

Result<std::string> commit_paths_in_pack(History& history, const std::vector<std::string>& paths,
                                         std::string_view name, std::string_view email, std::string_view message,
                                         int64_t time, int32_t offset_minutes, const History::KnownTexts* known,
                                         const CrashHook& crash) {
  std::function<KnownText(const std::string&)> lookup;
  if (known != nullptr) {
    lookup = [known](const std::string& p) -> KnownText {
      if (const auto it = known->find(p); it != known->end()) return std::optional<std::string_view>(it->second);
      return std::nullopt;
    };
  }
  std::string made;
  Status st = commit_staged(history, crash, [&](git_repository* staged, std::optional<git_oid> parent)
                                                -> Result<std::optional<git_oid>> {
    auto id = stage_commit(history, staged, parent, paths, name, email, message, time, offset_minutes, lookup);
    if (!id) return fail(id.error());
    made = short_oid(*id);
    return std::optional<git_oid>(*id);
  });
  if (!st) return fail(st.error());
  return made;
}

Result<std::vector<std::string>> commit_all_in_pack(History& history, const std::vector<const CommitRequest*>& requests,
                                                    const CrashHook& crash) {
  std::vector<std::string> made;
  Status st = commit_staged(history, crash, [&](git_repository* staged, std::optional<git_oid> parent)
                                                -> Result<std::optional<git_oid>> {
    for (const CommitRequest* r : requests) {
      auto lookup = [r](const std::string& p) -> KnownText {
        if (const auto it = r->files.find(p); it != r->files.end()) {
          if (!it->second) return std::optional<std::string_view>();
          return std::optional<std::string_view>(*it->second);
        }
        return std::nullopt;
      };
      auto id = stage_commit(history, staged, parent, r->paths, r->name, r->email, r->message, r->time,
                             r->offset_minutes, lookup);
      if (!id) return fail(id.error());
      made.push_back(short_oid(*id));
      parent = *id;
    }
    return parent && !requests.empty() ? parent : std::nullopt;
  });
  if (!st) return fail(st.error());
  return made;
}

std::vector<fs::path> small_packs(const History& history) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(pack_dir(history), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".idx") continue;
    fs::path pack = it->path();
    pack.replace_extension(".pack");
    std::error_code size_ec;
    const auto size = fs::file_size(pack, size_ec);
    if (!size_ec && size < kSmallPackBytes) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

Result<std::vector<fs::path>> fold_small_packs(History& history, std::size_t at_least, const CrashHook& crash) {
  std::vector<fs::path> replaced;
  std::vector<fs::path> small = small_packs(history);
  if (small.size() < std::max<std::size_t>(at_least, 2)) return replaced;
  // The smallest packs, while the next is less than twice what they hold together: a folded pack
  // that has grown is not rewritten at every fold, only once the small ones have caught up with it.
  auto size_of = [](const fs::path& idx) {
    fs::path pack = idx;
    std::error_code size_ec;
    const auto n = fs::file_size(pack.replace_extension(".pack"), size_ec);
    return size_ec ? std::uintmax_t{0} : n;
  };
  std::vector<std::pair<std::uintmax_t, fs::path>> by_size;
  for (const fs::path& idx : small) by_size.emplace_back(size_of(idx), idx);
  std::sort(by_size.begin(), by_size.end());
  std::uintmax_t held = by_size.front().first;
  std::size_t take = 1;
  while (take < by_size.size() && by_size[take].first < 2 * held + 1) held += by_size[take++].first;
  if (take < 2) return replaced;
  small.clear();
  for (std::size_t i = 0; i < take; ++i) small.push_back(by_size[i].second);
  std::error_code ec;
  for (fs::directory_iterator it(pack_dir(history), ec), end; !ec && it != end; it.increment(ec)) {
    // What a stopped pack write left; only the writer writes packs, and it is here.
    const std::string name = it->path().filename().string();
    if (name.starts_with("pack_git2_") || name.ends_with(".lock")) fs::remove(it->path(), ec);
  }

  git_packbuilder* raw = nullptr;
  if (git_packbuilder_new(&raw, history.repository()) != 0) return gitfail();
  PackBuilder builder(raw);
  std::vector<fs::path> merged;
  for (const fs::path& idx : small) {
    auto ids = pack_index_ids(idx);
    if (!ids) continue;  // an index of another version is left as it is
    for (const git_oid& id : *ids) {
      if (git_packbuilder_insert(builder.get(), &id, nullptr) != 0) return gitfail();
    }
    merged.push_back(idx);
  }
  if (merged.size() < 2) return replaced;
  // The pack writer flushes the new pack, its index and the folder before it answers.
  if (git_packbuilder_write(builder.get(), pack_dir(history).c_str(), 0, nullptr, nullptr) != 0) return gitfail();
  crash_point(crash, "history:after-fold");
  const std::string made = fmt::format("pack-{}", git_packbuilder_name(builder.get()));
  for (const fs::path& idx : merged) {
    if (idx.stem() == made) continue;
    fs::path pack = idx;
    pack.replace_extension(".pack");
    replaced.push_back(idx);
    replaced.push_back(pack);
  }
  return replaced;
}

void remove_pack_files(const std::vector<fs::path>& files) {
  for (const fs::path& f : files) {
    std::error_code ec;
    fs::remove(f, ec);
  }
}

}  // namespace ulvane
