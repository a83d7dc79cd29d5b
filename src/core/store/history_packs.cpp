#include "core/store/history_packs.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <git2/sys/odb_backend.h>
#include <zlib.h>

#include "core/formats/library_layout.hpp"
#include "core/store/git_blob_id.hpp"
#include "platform/file_read.hpp"

namespace ulvane {

namespace fs = std::filesystem;

namespace {

using Odb = git::Handle<git_odb, git_odb_free>;
using PackBuilder = git::Handle<git_packbuilder, git_packbuilder_free>;

std::unexpected<CoreError> gitfail() { return fail(history_error(git::last_error_text())); }

fs::path pack_dir(const fs::path& library) { return history_repo_dir(library) / "objects" / "pack"; }

// Hands `bytes` to libgit2 as a backend's read answer, in a buffer it frees itself.
int answer_read(git_odb_backend* b, void** data, size_t* size, git_object_t* type, std::string_view bytes,
                git_object_t kind) {
  *size = bytes.size();
  *type = kind;
  *data = git_odb_backend_data_alloc(b, bytes.size());
  if (*data == nullptr && !bytes.empty()) return -1;
  if (!bytes.empty()) std::memcpy(*data, bytes.data(), bytes.size());
  return 0;
}

// A read-only object store over the history's own: what the stage reads of the history's objects
// comes through the history's object cache, and asking whether an object exists, as every write of
// a new object does first, is answered without rescanning the pack folder on a miss. A read still
// rescans it: what is read is there, maybe in a pack another handle wrote.
struct HistoryReads {
  git_odb_backend base;
  git_odb* history = nullptr;  // one reference of its own

  static int read(void** data, size_t* size, git_object_t* type, git_odb_backend* b, const git_oid* id) {
    auto* self = reinterpret_cast<HistoryReads*>(b);
    git_odb_object* object = nullptr;
    if (const int rc = git_odb_read(&object, self->history, id); rc != 0) return rc;
    const int rc = answer_read(
        b, data, size, type,
        {static_cast<const char*>(git_odb_object_data(object)), git_odb_object_size(object)},
        git_odb_object_type(object));
    git_odb_object_free(object);
    return rc;
  }
  static int read_header(size_t* size, git_object_t* type, git_odb_backend* b, const git_oid* id) {
    return git_odb_read_header(size, type, reinterpret_cast<HistoryReads*>(b)->history, id);
  }
  static int exists(git_odb_backend* b, const git_oid* id) {
    return git_odb_exists_ext(reinterpret_cast<HistoryReads*>(b)->history, id, GIT_ODB_LOOKUP_NO_REFRESH) == 1;
  }
  static void release(git_odb_backend* b) {
    auto* self = reinterpret_cast<HistoryReads*>(b);
    git_odb_free(self->history);
    delete self;
  }

  static Result<git_odb_backend*> make(const History& history) {
    git_odb* odb = nullptr;
    if (git_repository_odb(&odb, history.repository()) != 0) return gitfail();
    auto* self = new HistoryReads{};
    if (git_odb_init_backend(&self->base, GIT_ODB_BACKEND_VERSION) != 0) {
      git_odb_free(odb);
      delete self;
      return gitfail();
    }
    self->history = odb;
    self->base.read = &read;
    self->base.read_header = &read_header;
    self->base.exists = &exists;
    self->base.free = &release;
    return &self->base;
  }
};

// The objects a stage makes, in memory, in the order they were made. Only these go into the pack:
// what the stage reads of the history's own objects (the trees a commit leaves as they were) stays
// where it is.
struct StagedObjects {
  git_odb_backend base;
  struct Object {
    git_object_t type;
    std::string bytes;
  };
  std::map<std::string, Object, std::less<>> objects;  // by raw id
  std::vector<git_oid> made;

  static std::string_view key(const git_oid* id) {
    return {reinterpret_cast<const char*>(id->id), GIT_OID_RAWSZ};
  }
  static StagedObjects* of(git_odb_backend* b) { return reinterpret_cast<StagedObjects*>(b); }

  static int read(void** data, size_t* size, git_object_t* type, git_odb_backend* b, const git_oid* id) {
    const auto it = of(b)->objects.find(key(id));
    if (it == of(b)->objects.end()) return GIT_ENOTFOUND;
    return answer_read(b, data, size, type, it->second.bytes, it->second.type);
  }
  static int read_header(size_t* size, git_object_t* type, git_odb_backend* b, const git_oid* id) {
    const auto it = of(b)->objects.find(key(id));
    if (it == of(b)->objects.end()) return GIT_ENOTFOUND;
    *size = it->second.bytes.size();
    *type = it->second.type;
    return 0;
  }
  static int exists(git_odb_backend* b, const git_oid* id) { return of(b)->objects.contains(key(id)) ? 1 : 0; }
  static int write(git_odb_backend* b, const git_oid* id, const void* data, size_t size, git_object_t type) {
    auto [it, added] = of(b)->objects.try_emplace(std::string(key(id)));
    if (added) {
      it->second = Object{type, std::string(static_cast<const char*>(data), size)};
      of(b)->made.push_back(*id);
    }
    return 0;
  }
  static void release(git_odb_backend* b) { delete of(b); }

  static Result<StagedObjects*> make() {
    auto* self = new StagedObjects{};
    if (git_odb_init_backend(&self->base, GIT_ODB_BACKEND_VERSION) != 0) {
      delete self;
      return gitfail();
    }
    self->base.read = &read;
    self->base.read_header = &read_header;
    self->base.exists = &exists;
    self->base.write = &write;
    self->base.free = &release;
    return self;
  }
};

// A repository whose writes go to StagedObjects and whose reads also find the history's objects
// (through HistoryReads, which is only ever read).
struct Stage {
  git::Repository repo;
  StagedObjects* staged = nullptr;  // owned by repo's object store

  static Result<Stage> open(const History& history) {
    git_odb* raw_odb = nullptr;
    if (git_odb_new(&raw_odb) != 0) return gitfail();
    Odb odb(raw_odb);
    auto staged = StagedObjects::make();
    if (!staged) return fail(staged.error());
    if (git_odb_add_backend(odb.get(), &(*staged)->base, 1000) != 0) {
      StagedObjects::release(&(*staged)->base);
      return gitfail();
    }
    auto reads = HistoryReads::make(history);
    if (!reads) return fail(reads.error());
    if (git_odb_add_alternate(odb.get(), *reads, 1) != 0) {
      (*reads)->free(*reads);
      return gitfail();
    }
    git_repository* r = nullptr;
    if (git_repository_wrap_odb(&r, odb.get()) != 0) return gitfail();
    return Stage{git::Repository(r), *staged};
  }
};

// The objects the stage made as one pack (version 2), each whole and, up to kStoredPackBytes in all,
// stored as it is (in zlib's stored blocks): a commit's pack is written while the bots wait, and
// compression and the search for deltas are left to the folding of packs, beside the writer.
std::optional<std::string> pack_of(const StagedObjects& staged) {
  std::string pack = "PACK";
  auto be32 = [&pack](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) pack.push_back(static_cast<char>((v >> shift) & 0xff));
  };
  be32(2);
  be32(static_cast<std::uint32_t>(staged.made.size()));
  // A large commit (a group commit, the first of a grown Library, a roll-up) is deflated at the
  // quickest level: its pack may wait long for a fold, or be too large to be folded ever.
  std::size_t total = 0;
  for (const auto& [key, o] : staged.objects) total += o.bytes.size();
  const int level = total > kStoredPackBytes ? Z_BEST_SPEED : Z_NO_COMPRESSION;
  std::vector<unsigned char> deflated;
  for (const git_oid& id : staged.made) {
    const StagedObjects::Object& o = staged.objects.find(StagedObjects::key(&id))->second;
    // The type and size: four bits of size in the first byte, seven in each one after.
    std::size_t size = o.bytes.size();
    unsigned char byte = static_cast<unsigned char>((static_cast<unsigned>(o.type) & 7) << 4 | (size & 15));
    size >>= 4;
    while (size != 0) {
      pack.push_back(static_cast<char>(byte | 0x80));
      byte = static_cast<unsigned char>(size & 0x7f);
      size >>= 7;
    }
    pack.push_back(static_cast<char>(byte));
    uLongf out = compressBound(static_cast<uLong>(o.bytes.size()));
    deflated.resize(out);
    if (compress2(deflated.data(), &out, reinterpret_cast<const Bytef*>(o.bytes.data()),
                  static_cast<uLong>(o.bytes.size()), level) != Z_OK) {
      return std::nullopt;
    }
    pack.append(reinterpret_cast<const char*>(deflated.data()), out);
  }
  auto sum = sha1_of({pack});
  if (!sum) return std::nullopt;
  pack.append(reinterpret_cast<const char*>(sum->data()), sum->size());
  return pack;
}

// The same pack made by Git's pack writer, for a crypto library without SHA-1 (a FIPS build).
Result<std::string> pack_by_git(Stage& stage) {
  git_packbuilder* raw_builder = nullptr;
  if (git_packbuilder_new(&raw_builder, stage.repo.get()) != 0) return gitfail();
  PackBuilder builder(raw_builder);
  git_packbuilder_set_threads(builder.get(), 1);
  for (const git_oid& id : stage.staged->made) {
    if (git_packbuilder_insert(builder.get(), &id, nullptr) != 0) return gitfail();
  }
  git_buf buf = GIT_BUF_INIT;
  const int written = git_packbuilder_write_buf(&buf, builder.get());
  std::string pack = written == 0 ? std::string(buf.ptr, buf.size) : std::string();
  git_buf_dispose(&buf);
  if (written != 0) return gitfail();
  return pack;
}

// Writes the objects the stage made as one pack into the history's object store.
Status write_pack(History& history, Stage& stage) {
  std::optional<std::string> pack = pack_of(*stage.staged);
  if (!pack) {
    auto by_git = pack_by_git(stage);
    if (!by_git) return fail(by_git.error());
    pack = std::move(*by_git);
  }
  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, history.repository()) != 0) return gitfail();
  Odb odb(raw_odb);
  // The object store's own pack writer indexes the pack, flushes pack, index and folder, and lets
  // the store see the new pack at once.
  git_odb_writepack* writer = nullptr;
  if (git_odb_write_pack(&writer, odb.get(), nullptr, nullptr) != 0) return gitfail();
  git_indexer_progress progress{};
  const bool written =
      writer->append(writer, pack->data(), pack->size(), &progress) == 0 && writer->commit(writer, &progress) == 0;
  const std::string why = written ? std::string() : git::last_error_text();
  writer->free(writer);
  if (!written) return fail(history_error(why));
  history.count_new_pack();
  return {};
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

// Stages a blob of `bytes` in the stage `staged`, unless it or the history holds it already. Its id is
// worked out with the crypto library's SHA-1, not Git's slower collision-detecting one: the bytes
// are the Library's own, and the pack's index still checks every object it takes.
std::optional<git_oid> stage_blob(git_repository* staged, std::string_view bytes) {
  const std::string header = fmt::format("blob {}", bytes.size());
  const auto sum = sha1_of({std::string_view(header.data(), header.size() + 1), bytes});
  git_oid id;
  if (!sum) {
    // A crypto library without SHA-1 (a FIPS build): Git names it.
    if (git_blob_create_from_buffer(&id, staged, bytes.data(), bytes.size()) != 0) return std::nullopt;
    return id;
  }
  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, staged) != 0) return std::nullopt;
  Odb odb(raw_odb);
  git_oid_fromraw(&id, sum->data());
  if (git_odb_exists_ext(odb.get(), &id, GIT_ODB_LOOKUP_NO_REFRESH) == 1) return id;
  // The stage's own store comes first among its backends (the highest priority).
  git_odb_backend* first = nullptr;
  if (git_odb_get_backend(&first, odb.get(), 0) != 0 || first->write != &StagedObjects::write) return std::nullopt;
  if (StagedObjects::write(first, &id, bytes.data(), bytes.size(), GIT_OBJECT_BLOB) != 0) return std::nullopt;
  return id;
}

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
  // The very first commit's tree is built from nothing: an empty tree written first would be left
  // in the history as an object nothing refers to.
  git::Tree base;
  if (parent) {
    base = tree_of_commit(parent.get());
    if (!base) return gitfail();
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
    auto blob = stage_blob(staged, bytes);
    if (!blob) return false;
    u.id = *blob;
    u.action = GIT_TREE_UPDATE_UPSERT;
    u.filemode = GIT_FILEMODE_BLOB;
    updates.push_back(u);
    return true;
  };
  auto remove = [&](git_tree_update& u) {
    git_tree_entry* e = nullptr;
    if (base && git_tree_entry_bypath(&e, base.get(), u.path) == 0) {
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

namespace {

// Stages each of `blobs` and appends its 40-hex id to `ids`.
Status stage_blobs(git_repository* staged, const std::vector<std::string_view>& blobs, std::vector<std::string>& ids) {
  ids.clear();
  ids.reserve(blobs.size());
  for (std::string_view bytes : blobs) {
    auto id = stage_blob(staged, bytes);
    if (!id) return gitfail();
    char hex[GIT_OID_HEXSZ + 1];
    git_oid_tostr(hex, sizeof hex, &*id);
    ids.emplace_back(hex);
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> store_blobs_in_pack(History& history, const std::vector<std::string_view>& blobs) {
  auto opened = Stage::open(history);
  if (!opened) return fail(opened.error());
  std::vector<std::string> ids;
  if (Status st = stage_blobs(opened->repo.get(), blobs, ids); !st) return fail(st.error());
  if (!opened->staged->made.empty()) {
    if (Status st = write_pack(history, *opened); !st) return fail(st.error());
  }
  return ids;
}

Result<std::vector<std::string>> commit_all_in_pack(History& history, const std::vector<const CommitRequest*>& requests,
                                                    const CrashHook& crash) {
  std::vector<std::string> unused;
  return commit_all_in_pack(history, requests, {}, unused, crash);
}

Result<std::vector<std::string>> commit_all_in_pack(History& history, const std::vector<const CommitRequest*>& requests,
                                                    const std::vector<std::string_view>& blobs,
                                                    std::vector<std::string>& blob_ids, const CrashHook& crash) {
  std::vector<std::string> made;
  Status st = commit_staged(
      history, crash, [&](git_repository* staged, std::optional<git_oid> parent) -> Result<std::optional<git_oid>> {
        if (Status s = stage_blobs(staged, blobs, blob_ids); !s) return fail(s.error());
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

std::vector<PackFile> history_packs(const fs::path& library) {
  std::vector<PackFile> out;
  std::error_code ec;
  for (fs::directory_iterator it(pack_dir(library), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".idx") continue;
    fs::path pack = it->path();
    pack.replace_extension(".pack");
    std::error_code size_ec;
    const auto size = fs::file_size(pack, size_ec);
    if (!size_ec) out.push_back(PackFile{it->path(), size});
  }
  std::sort(out.begin(), out.end(), [](const PackFile& a, const PackFile& b) { return a.idx < b.idx; });
  return out;
}

// Only the writer and its one fold write packs, and this runs on the writer while no fold is under
// way (at its open, and as a fold starts), so none of what it removes is a write still going on.
void clear_pack_leftovers(const fs::path& library) {
  std::set<std::string> indexes, packs;
  std::vector<fs::path> gone;
  std::error_code ec;
  const fs::path folder = pack_dir(library);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("pack_git2_") || name.ends_with(".lock")) {
      gone.push_back(it->path());
    } else if (name.starts_with("pack-") && it->path().extension() == ".idx") {
      indexes.insert(it->path().stem().string());
    } else if (name.starts_with("pack-") && it->path().extension() == ".pack") {
      packs.insert(it->path().stem().string());
    }
  }
  for (const std::string& stem : indexes) {
    if (!packs.contains(stem)) gone.push_back(folder / (stem + ".idx"));
  }
  for (const std::string& stem : packs) {
    if (!indexes.contains(stem)) gone.push_back(folder / (stem + ".pack"));
  }
  for (const fs::path& f : gone) fs::remove(f, ec);
}

namespace {

// The number of objects a pack index (version 2) lists, from its header; none for anything else.
std::optional<std::uint32_t> pack_index_count(const fs::path& idx) {
  std::ifstream in(idx, std::ios::binary);
  unsigned char head[8 + 256 * 4];
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
  auto be32 = [&](size_t at) {
    return (std::uint32_t{head[at]} << 24) | (std::uint32_t{head[at + 1]} << 16) | (std::uint32_t{head[at + 2]} << 8) |
           std::uint32_t{head[at + 3]};
  };
  if (be32(0) != 0xff744f63u || be32(4) != 2) return std::nullopt;
  return be32(8 + 255 * 4);
}

// The index files of the packs to fold, as fold_packs describes the choice; none when there are
// fewer than `at_least` packs or fewer than two to fold. Packs are weighed by the objects they hold,
// not by their bytes: a commit's pack is stored as it is and a folded one compressed with deltas, so
// by bytes a few commits would outweigh years of folded history and have it rewritten at every fold.
std::vector<fs::path> fold_plan(const fs::path& library, std::size_t at_least) {
  clear_pack_leftovers(library);
  struct Weighed {
    fs::path idx;
    std::uint32_t objects;
    std::uintmax_t bytes;
  };
  std::vector<Weighed> packs;
  std::size_t kept = 0;  // too large to rewrite, or of an index version not read here
  for (const PackFile& p : history_packs(library)) {
    const auto objects = pack_index_count(p.idx);
    if (!objects || p.bytes > kLargestFoldedPackBytes) {
      ++kept;
    } else {
      packs.push_back(Weighed{p.idx, *objects, p.bytes});
    }
  }
  if (packs.size() + kept < std::max<std::size_t>(at_least, 2)) return {};
  std::stable_sort(packs.begin(), packs.end(),
                   [](const Weighed& a, const Weighed& b) { return a.objects < b.objects; });
  std::size_t take = 0;
  std::uintmax_t below = 0;
  for (std::size_t i = 0; i < packs.size(); ++i) {
    if (packs[i].objects < below) take = i + 1;
    below += packs[i].objects;
  }
  const std::size_t all = packs.size() + kept;
  if (all + 1 > kPacksAfterFold) take = std::max(take, all + 1 - kPacksAfterFold);
  take = std::min(std::max<std::size_t>(take, 2), packs.size());
  // One fold reads at most kLargestFoldedPackBytes of packs (the smallest two always): its delta search
  // holds what it reads in memory, so a fold of several large packs would keep a core and a hundred
  // megabytes busy for long while the commits' packs pile up. What it leaves, a later fold takes.
  std::uintmax_t read = 0;
  for (std::size_t i = 0; i < take; ++i) {
    read += packs[i].bytes;
    if (i >= 2 && read > kLargestFoldedPackBytes) {
      take = i;
      break;
    }
  }
  if (take < 2) return {};
  std::vector<fs::path> plan;
  for (std::size_t i = 0; i < take; ++i) plan.push_back(packs[i].idx);
  return plan;
}

std::string raw_key(const git_oid& id) { return std::string(reinterpret_cast<const char*>(id.id), GIT_OID_RAWSZ); }

// Path names for the objects of a fold, found from the commits among them down through the trees
// among them. Git's pack writer compares objects of like names first when it looks for deltas, so
// the versions of one file are set against each other rather than against whatever has their size.
// An object no commit among them reaches gets no name.
std::unordered_map<std::string, std::string> object_names(git_repository* repo, const std::vector<git_oid>& ids) {
  std::unordered_map<std::string, std::string> names;
  std::unordered_set<std::string> among;
  for (const git_oid& id : ids) among.insert(raw_key(id));
  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, repo) != 0) return names;
  Odb odb(raw_odb);
  std::vector<std::pair<git_oid, std::string>> trees;  // to list, with the folder prefix of their entries
  for (const git_oid& id : ids) {
    size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    if (git_odb_read_header(&size, &type, odb.get(), &id) != 0 || type != GIT_OBJECT_COMMIT) continue;
    git_commit* c = nullptr;
    if (git_commit_lookup(&c, repo, &id) != 0) continue;
    git::Commit commit(c);
    const git_oid* tree = git_commit_tree_id(commit.get());
    if (among.contains(raw_key(*tree)) && names.try_emplace(raw_key(*tree)).second) trees.emplace_back(*tree, "");
  }
  while (!trees.empty()) {
    auto [id, prefix] = std::move(trees.back());
    trees.pop_back();
    git_tree* t = nullptr;
    if (git_tree_lookup(&t, repo, &id) != 0) continue;
    git::Tree tree(t);
    for (size_t i = 0, n = git_tree_entrycount(tree.get()); i < n; ++i) {
      const git_tree_entry* e = git_tree_entry_byindex(tree.get(), i);
      const std::string key = raw_key(*git_tree_entry_id(e));
      if (!among.contains(key)) continue;
      std::string name = prefix + git_tree_entry_name(e);
      if (!names.try_emplace(key, name).second) continue;
      if (git_tree_entry_type(e) == GIT_OBJECT_TREE) trees.emplace_back(*git_tree_entry_id(e), name + "/");
    }
  }
  return names;
}

// Writes the objects of the packs `fold` indexes as one pack into the history at `repo_dir`, through
// a repository handle of its own, and answers the files it replaces. Touches no other pack.
// Git's answer to its progress callbacks: go on, or give up once the stop flag at `payload` is set.
int stop_asked(void* payload) {
  const auto* flag = static_cast<const std::atomic<bool>*>(payload);
  return flag != nullptr && flag->load(std::memory_order_relaxed) ? GIT_EUSER : 0;
}

// With `stop`, the fold gives up, writing nothing, once it is set: Git's pack writer is asked at each
// report of its progress (about twice a second).
Result<std::vector<fs::path>> write_fold(const fs::path& repo_dir, const std::vector<fs::path>& fold,
                                         const CrashHook& crash, const std::atomic<bool>* stop = nullptr) {
  auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
  // libgit2 keeps a thread's last error until the next one is set, and a call that succeeds may leave
  // one behind (a setting it looked up and did not find): each step starts clean, and its failure is
  // told with its code, so a failure that sets no text of its own is not told as an older one.
  auto failed = [](const char* step, int code) {
    return fail(history_error(fmt::format("{} failed ({}): {}", step, code, git::last_error_text())));
  };
  std::vector<fs::path> replaced;
  git_repository* bare = nullptr;
  git_error_clear();
  if (const int rc = git_repository_open_bare(&bare, repo_dir.c_str()); rc != 0) return failed("opening the history", rc);
  git::Repository repo(bare);
  std::vector<git_oid> ids;
  std::vector<fs::path> merged;
  for (const fs::path& idx : fold) {
    auto listed = pack_index_ids(idx);
    if (!listed) continue;  // an index of another version is left as it is
    ids.insert(ids.end(), listed->begin(), listed->end());
    merged.push_back(idx);
  }
  if (merged.size() < 2) return replaced;
  if (stopped()) return replaced;
  const auto names = object_names(repo.get(), ids);
  git_packbuilder* raw = nullptr;
  git_error_clear();
  if (const int rc = git_packbuilder_new(&raw, repo.get()); rc != 0) return failed("starting the pack writer", rc);
  PackBuilder builder(raw);
  // One thread: the fold is upkeep beside the writer, not work anyone waits for.
  git_packbuilder_set_threads(builder.get(), 1);
  void* flag = const_cast<std::atomic<bool>*>(stop);
  git_packbuilder_set_callbacks(
      builder.get(), [](int, uint32_t, uint32_t, void* payload) { return stop_asked(payload); }, flag);
  for (const git_oid& id : ids) {
    const auto name = names.find(raw_key(id));
    git_error_clear();
    if (const int rc = git_packbuilder_insert(builder.get(), &id, name == names.end() ? nullptr : name->second.c_str());
        rc != 0) {
      if (stopped()) return replaced;  // its progress report was answered with the stop
      return failed(fmt::format("adding object {}", git_oid_tostr_s(&id)).c_str(), rc);
    }
  }
  const fs::path packs = repo_dir / "objects" / "pack";
  // The pack writer flushes the new pack, its index and the folder before it answers.
  auto write_asked = [](const git_indexer_progress*, void* payload) { return stop_asked(payload); };
  git_error_clear();
  const int written = git_packbuilder_write(builder.get(), packs.c_str(), 0, write_asked, flag);
  if (written != 0) {
    if (stopped()) return replaced;
    return failed("writing the folded pack", written);
  }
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

}  // namespace

Result<std::vector<fs::path>> fold_packs(History& history, std::size_t at_least, const CrashHook& crash) {
  const std::vector<fs::path> plan = fold_plan(history.library(), at_least);
  if (plan.empty()) return std::vector<fs::path>{};
  return write_fold(history_repo_dir(history.library()), plan, crash);
}

struct PackFold::Shared {
  std::atomic<bool> done{false};
  std::atomic<bool> stop{false};
  Result<std::vector<fs::path>> replaced{std::vector<fs::path>{}};
};

Result<std::unique_ptr<PackFold>> PackFold::start(const History& history, std::size_t at_least, CrashHook crash) {
  std::vector<fs::path> plan = fold_plan(history.library(), at_least);
  if (plan.empty()) return std::unique_ptr<PackFold>();
  std::unique_ptr<PackFold> fold(new PackFold);
  fold->shared_ = std::make_shared<Shared>();
  auto body = [shared = fold->shared_, repo_dir = history_repo_dir(history.library()), plan = std::move(plan),
               crash = std::move(crash)] {
    // The writer and the bots' calls come first; the fold takes what the machine has to spare.
    platform::lower_current_thread_priority();
    shared->replaced = write_fold(repo_dir, plan, crash, &shared->stop);
    shared->done.store(true, std::memory_order_release);
  };
  if (std::error_code ec = platform::Thread::start(fold->thread_, "ulvane-fold", kFoldStackBytes, std::move(body))) {
    return fail(history_error(fmt::format("cannot start the pack folding: {}", ec.message())));
  }
  return fold;
}

PackFold::~PackFold() {
  if (thread_.joinable()) thread_.join();
}

bool PackFold::done() const { return shared_->done.load(std::memory_order_acquire); }

void PackFold::stop() { shared_->stop.store(true, std::memory_order_relaxed); }

Result<std::vector<fs::path>> PackFold::finish() {
  if (thread_.joinable()) thread_.join();
  return std::move(shared_->replaced);
}

void remove_pack_files(const std::vector<fs::path>& files) {
  for (const fs::path& f : files) {
    std::error_code ec;
    fs::remove(f, ec);
  }
}

}  // namespace ulvane
