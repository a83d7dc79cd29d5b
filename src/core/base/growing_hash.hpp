// The short hash of texts that mostly grow at their end, such as a month's log that every entry
// appends to: the digest's state after each text hashed is kept with that text, so the next text of
// the same file that starts with it hashes only what follows. The answers are short_hash's, always.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>

namespace ulvane {

class GrowingTextHash {
 public:
  // At most `entries` files are kept, and at most `max_bytes` of their texts in all.
  explicit GrowingTextHash(std::size_t entries = 8, std::size_t max_bytes = std::size_t{16} << 20);
  GrowingTextHash(GrowingTextHash&&) noexcept;
  GrowingTextHash& operator=(GrowingTextHash&&) noexcept;
  ~GrowingTextHash();

  // short_hash(text), `key` naming the file the text is of.
  std::string short_hash(std::string_view key, std::string_view text);

 private:
  struct Entry;
  std::list<Entry> entries_;  // the most recent first
  std::size_t max_entries_;
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
};

}  // namespace ulvane
