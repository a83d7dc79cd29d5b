/*
 * Wraps the bare git repository that records the Library: opens or creates it, reads commits,
 * files and blobs, stores blobs, and tells which recorded files differ on disk. open_history
 * starts libgit2 and hands out the History that the other methods work on. Lookups that find
 * nothing give none, while other failures carry libgit2's last message. The libgit2 objects are
 * put into owning handles as soon as they are obtained, so early returns free them.
 */
#include "core/store/history.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/json_text.hpp"
#include "core/base/text.hpp"
#include "core/formats/library_layout.hpp"
#include "core/store/history_packs.hpp"
#include "platform/file_read.hpp"

namespace ulvane {

namespace {

// Call it straight after the libgit2 call that failed, because a later one on this thread can
// replace the message.
std::unexpected<CoreError> gitfail() { return fail(history_error(git::last_error_text())); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Git does not enforce UTF-8 in names, messages or paths. Text that is not valid is replaced as a
// whole, not repaired.
std::string valid_or(const char* text, std::string_view fallback) {
  if (text == nullptr) return std::string(fallback);
  std::string_view v(text);
  return is_valid_utf8(v) ? std::string(v) : std::string(fallback);
}

}  // namespace

git::Tree tree_of_commit(git_commit* commit) {
  git_tree* t = nullptr;
  if (git_commit_tree(&t, commit) != 0) return nullptr;
  return git::Tree(t);
}

// The buffer holds the full 40 digits and a NUL; the first 12 are kept. history_content takes such
// a shortened id back.
std::string short_oid(const git_oid& id) {
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, &id);
  return std::string(buf, 12);
}

// The first line that starts with the key wins, wherever it is in the message, the subject
// included. The key is matched with its case. A trailer with nothing after "<key>: " gives an
// empty string, which is not the same as none.
std::optional<std::string> commit_trailer(std::string_view message, std::string_view key) {
  const std::string prefix = fmt::format("{}: ", key);
  size_t pos = 0;
  while (pos < message.size()) {
    size_t nl = message.find('\n', pos);
    if (nl == std::string_view::npos) nl = message.size();
    std::string_view line = message.substr(pos, nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(prefix)) return std::string(trim_white_space(line.substr(prefix.size())));
    pos = nl + 1;
  }
  return std::nullopt;
}

// Git writes a signature as a name followed by the address in angle brackets, so those are
// dropped, and control characters become spaces: "A<b>", a tab and "c" give "Ab c". The fallback
// is used when nothing is left.
std::string safe_signature_text(std::string_view text, std::string_view fallback) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (char ch : text) {
    // Without the cast, bytes of UTF-8 sequences would be negative where char is signed, and would
    // pass for control characters.
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '<' || ch == '>') continue;
    cleaned += (c < 0x20 || c == 0x7F) ? ' ' : ch;
  }
  std::string out = one_line(cleaned);
  if (out.empty()) out = one_line(fallback);
  return out;
}

bool history_exists(const std::filesystem::path& library) {
  std::error_code ec;
  // symlink_status does not follow a link, so a HEAD that is a link counts even when its target is
  // gone. The error code keeps a failed lookup from throwing.
  return std::filesystem::exists(std::filesystem::symlink_status(history_repo_dir(library) / "HEAD", ec));
}

Result<History> open_history(const std::filesystem::path& library, bool create_if_missing) {
  git::ensure_libgit2();
  const std::filesystem::path dir = history_repo_dir(library);
  const bool has_head = history_exists(library);
  git_repository* raw = nullptr;
  if (!has_head) {
    // Creation has to be asked for, so a caller that only reads does not make a repository by
    // looking.
    if (!create_if_missing) return fail(history_error("the repository does not exist yet"));
    git_repository_init_options opts = GIT_REPOSITORY_INIT_OPTIONS_INIT;
    opts.flags = GIT_REPOSITORY_INIT_BARE | GIT_REPOSITORY_INIT_MKDIR | GIT_REPOSITORY_INIT_MKPATH |
                 GIT_REPOSITORY_INIT_EXTERNAL_TEMPLATE;
    opts.mode = GIT_REPOSITORY_INIT_SHARED_UMASK;
    if (git_repository_init_ext(&raw, dir.c_str(), &opts) != 0) return gitfail();
  } else if (git_repository_open_bare(&raw, dir.c_str()) != 0) {
    return gitfail();
  }
  git::Repository repo(raw);
  // Only for this handle: nothing is written into the repository's configuration.
  if (git_repository_set_workdir(repo.get(), library.c_str(), 0) != 0) return gitfail();
  History history(library, std::move(repo));
  history.packs_ = history_packs(library).size();
  return history;
}

git::Tree History::head_tree() {
  git_object* obj = nullptr;
  // A repository without commits has a HEAD that leads nowhere yet, and gives null like any other
  // failure. The cast below holds because "^{tree}" resolves to a tree.
  if (git_revparse_single(&obj, repo_.get(), "HEAD^{tree}") != 0) return nullptr;
  return git::Tree(reinterpret_cast<git_tree*>(obj));
}

Result<std::string> History::commit_paths(const std::vector<std::string>& paths, std::string_view name,
                                          std::string_view email, std::string_view message, int64_t time,
                                          int32_t offset_minutes, const KnownTexts* known) {
  return commit_paths_in_pack(*this, paths, name, email, message, time, offset_minutes, known);
}

std::optional<std::string> tree_file_content(git_tree* tree, std::string_view path) {
  if (tree == nullptr) return std::nullopt;
  // libgit2 wants a NUL-terminated path, which a view does not promise.
  const std::string p(path);
  git_tree_entry* e = nullptr;
  if (git_tree_entry_bypath(&e, tree, p.c_str()) != 0) return std::nullopt;
  git::TreeEntry entry(e);
  git_object* obj = nullptr;
  if (git_tree_entry_to_object(&obj, git_tree_owner(tree), entry.get()) != 0) return std::nullopt;
  git::Object object(obj);
  git_object* peeled = nullptr;
  // A folder cannot be peeled to a blob, so its path gives none.
  if (git_object_peel(&peeled, object.get(), GIT_OBJECT_BLOB) != 0) return std::nullopt;
  git::Blob blob(reinterpret_cast<git_blob*>(peeled));
  const auto* data = static_cast<const char*>(git_blob_rawcontent(blob.get()));
  // Copied by size, so NUL bytes inside the file are kept.
  return std::string(data, static_cast<size_t>(git_blob_rawsize(blob.get())));
}

std::optional<std::string> History::history_file_at_head(std::string_view path) {
  git::Tree tree = head_tree();
  if (!tree) return std::nullopt;
  return tree_file_content(tree.get(), path);
}

std::optional<std::string> History::history_blob(std::string_view id) {
  // Only a full 40-digit id is taken, unlike in history_content, so a shortened one gives none.
  if (id.size() != GIT_OID_HEXSZ) return std::nullopt;
  for (char c : id) {
    if (!is_hex(c)) return std::nullopt;
  }
  git_oid oid;
  if (git_oid_fromstrn(&oid, id.data(), id.size()) != 0) return std::nullopt;
  git_blob* b = nullptr;
  if (git_blob_lookup(&b, repo_.get(), &oid) != 0) return std::nullopt;
  git::Blob blob(b);
  const auto* data = static_cast<const char*>(git_blob_rawcontent(blob.get()));
  return std::string(data, static_cast<size_t>(git_blob_rawsize(blob.get())));
}

// Puts the bytes into the object database without a tree or commit that refers to them; equal
// bytes get the same id. The id is returned in full because history_blob takes no shorter one.
Result<std::string> History::store_blob(std::string_view bytes) {
  git_oid oid;
  if (git_blob_create_from_buffer(&oid, repo_.get(), bytes.data(), bytes.size()) != 0) return gitfail();
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, &oid);
  return std::string(buf);
}

std::optional<std::string> History::head_commit_id() {
  git_object* obj = nullptr;
  if (git_revparse_single(&obj, repo_.get(), "HEAD^{commit}") != 0) return std::nullopt;
  git::Object commit(obj);
  return short_oid(*git_object_id(commit.get()));
}

Result<HistoryChange> History::history_content(std::string_view id_text) {
  const std::string id(trim_white_space(id_text));
  // Seven or more hex digits, nothing else. This also keeps revision expressions such as "HEAD~1"
  // from reaching the parser below, which would resolve them. A prefix shared by several objects
  // ends as not found.
  bool hex = id.size() >= 7;
  for (char c : id) hex = hex && is_hex(c);
  if (!hex) return fail(CoreError::invalid(fmt::format("'{}' is not an undo_id.", id)));

  git_object* obj = nullptr;
  if (git_revparse_single(&obj, repo_.get(), id.c_str()) != 0) {
    return fail(CoreError::not_found(fmt::format("No change with undo_id {}.", id)));
  }
  git::Object object(obj);
  git_object* peeled = nullptr;
  // The id of a tree or a blob exists but leads to no commit, so it gets the same answer as an
  // unknown one.
  if (git_object_peel(&peeled, object.get(), GIT_OBJECT_COMMIT) != 0) {
    return fail(CoreError::not_found(fmt::format("No change with undo_id {}.", id)));
  }
  git::Commit commit(reinterpret_cast<git_commit*>(peeled));

  git_commit* p = nullptr;
  // The change is measured against the first parent, also for a merge. A commit without a parent
  // is refused, as there is nothing to compare it with.
  if (git_commit_parent(&p, commit.get(), 0) != 0) {
    return fail(CoreError::refused("That is the first change in the library; there is nothing before it."));
  }
  git::Commit parent(p);
  git::Tree old_tree = tree_of_commit(parent.get());
  if (!old_tree) return gitfail();
  git::Tree new_tree = tree_of_commit(commit.get());
  if (!new_tree) return gitfail();

  git_diff* d = nullptr;
  // No rename detection is run on the diff, so a moved file shows up as two changes: the old path
  // without `after` and the new one without `before`.
  if (git_diff_tree_to_tree(&d, repo_.get(), old_tree.get(), new_tree.get(), nullptr) != 0) return gitfail();
  git::Diff diff(d);

  HistoryChange out;
  out.commit = short_oid(*git_commit_id(commit.get()));
  const git_signature* author = git_commit_author(commit.get());
  out.author = valid_or(author != nullptr ? author->name : nullptr, "?");
  out.summary = valid_or(git_commit_summary(commit.get()), "");
  out.message = valid_or(git_commit_message(commit.get()), "");
  out.time = static_cast<int64_t>(git_commit_time(commit.get()));
  out.offset_minutes = git_commit_time_offset(commit.get());

  const size_t n = git_diff_num_deltas(diff.get());
  for (size_t i = 0; i < n; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    const char* raw = delta->new_file.path != nullptr ? delta->new_file.path : delta->old_file.path;
    std::string path = valid_or(raw, "");
    std::replace(path.begin(), path.end(), '\\', '/');
    HistoryFileChange fc;
    // The diff only names the paths; both texts are read whole from the trees. An added file has
    // no `before` and a deleted one no `after`.
    fc.before = tree_file_content(old_tree.get(), path);
    fc.after = tree_file_content(new_tree.get(), path);
    fc.path = std::move(path);
    out.files.push_back(std::move(fc));
  }
  return out;
}

// Goes through the files recorded at HEAD and returns those that differ on disk or cannot be read.
// A file that is only on disk is not looked for, so new files are not in the answer.
Result<std::vector<std::string>> History::changed_since_head(const std::vector<std::string>& top_folders,
                                                             const BlobIds* on_disk, TreeListingCache* cache) {
  std::vector<std::string> out;
  git_reference* ref = nullptr;
  // Without a first commit there is nothing to compare with, so the answer is empty and not an
  // error.
  if (git_repository_head(&ref, repo_.get()) != 0) return out;
  git::Reference head(ref);
  // The commit is read (one object) so a missing one still fails here; its trees only when needed.
  git_object* obj = nullptr;
  if (git_reference_peel(&obj, head.get(), GIT_OBJECT_COMMIT) != 0) return gitfail();
  git::Object commit(obj);
  char tree_id[GIT_OID_HEXSZ + 1];
  git_oid_tostr(tree_id, sizeof tree_id, git_commit_tree_id(reinterpret_cast<git_commit*>(commit.get())));
  // Together with the tree id this is the key of the kept listing, so a listing made for other
  // folders is not asked for. The order of the folders counts too.
  std::string tops;
  for (const std::string& top : top_folders) {
    if (!tops.empty()) tops += '\n';
    tops += top;
  }

  std::optional<TreeListing> listing;
  if (cache != nullptr) listing = cache->kept_listing(tree_id, tops);
  if (!listing) {
    git::Tree tree = tree_of_commit(reinterpret_cast<git_commit*>(commit.get()));
    if (!tree) return gitfail();
    struct Walk {
      const std::vector<std::string>* tops;
      TreeListing* listing;
    };
    listing.emplace(TreeListing{tree_id, tops, {}});
    Walk walk{&top_folders, &*listing};
    // libgit2 takes a plain function pointer, so the lambda captures nothing and gets its state
    // through the payload. Returning 0 goes on with the walk, and for a folder that means into it.
    auto visit = [](const char* root, const git_tree_entry* entry, void* payload) -> int {
      auto* w = static_cast<Walk*>(payload);
      if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB) return 0;
      std::string path = std::string(root) + git_tree_entry_name(entry);
      for (const std::string& top : *w->tops) {
        // The test for the slash keeps similar names out: with the folder "projects",
        // "projects/x/tasks.md" is taken and "projects-old/a.md" is not. The break records a path
        // once even when two of the folders contain it.
        if (path.size() > top.size() && path.starts_with(top) && path[top.size()] == '/') {
          char id[GIT_OID_HEXSZ + 1];
          git_oid_tostr(id, sizeof id, git_tree_entry_id(entry));
          w->listing->blobs.emplace_back(std::move(path), id);
          break;
        }
      }
      return 0;
    };
    if (git_tree_walk(tree.get(), GIT_TREEWALK_PRE, visit, &walk) != 0) return gitfail();
    // Kept only after the whole walk has succeeded, so a partial listing does not reach the cache.
    if (cache != nullptr) cache->keep_listing(*listing);
  }

  for (const auto& [path, head_id] : listing->blobs) {
    if (on_disk != nullptr) {
      // An id the caller already worked out is compared as text and saves reading the file. Paths
      // missing from the map are read and hashed below.
      if (auto known = on_disk->find(path); known != on_disk->end()) {
        if (known->second != head_id) out.push_back(path);
        continue;
      }
    }
    auto file = join_library_path(library_, path);
    std::optional<std::string> bytes;
    if (file) {
      if (auto b = platform::read_file_bytes(*file)) bytes = std::move(*b);
    }
    // A file that is gone or unreadable, or whose path join_library_path turns down, counts as
    // changed.
    if (!bytes) {
      out.push_back(path);
      continue;
    }
    // The bytes are hashed as they are, without storing them or converting line ends, so a switch
    // from "\n" to "\r\n" counts as a change. A failing step also lists the file, so doubt leads
    // to a reported change and not to a missed one.
    git_oid disk, head_oid;
    if (git_oid_fromstr(&head_oid, head_id.c_str()) != 0 ||
        git_odb_hash(&disk, bytes->data(), bytes->size(), GIT_OBJECT_BLOB) != 0 ||
        git_oid_cmp(&disk, &head_oid) != 0) {
      out.push_back(path);
    }
  }
  return out;
}

}  // namespace ulvane
