/*
 * Unpacks the archive as a stream, one 512-byte header at a time, writing each program as its
 * bytes arrive. GzReader turns zlib's partial reads into exact ones, so the loop in unpack_package
 * stays aligned to blocks. A header must pass its checks of checksum, format, type, name and size
 * before a file is created for it. `seen` and `total` carry across entries to catch duplicates,
 * missing programs and excess size.
 */
#include "update/package_reader.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <zlib.h>

#include "platform/install_files.hpp"

namespace ulvane::update {

namespace {

struct GzCloser {
  void operator()(gzFile_s* f) const { gzclose(f); }
};

constexpr size_t kBlock = 512;

// Accepts leading spaces, octal digits, then only spaces or NULs: "0000644" and a NUL give 420. A
// field without digits, or in the binary form some tar programs use for large sizes, is refused.
std::optional<std::uint64_t> octal(const unsigned char* p, size_t n) {
  size_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  std::uint64_t v = 0;
  size_t digits = 0;
  for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i, ++digits) {
    // Multiplying by 8 needs the top three bits free; a larger value would wrap.
    if (v > (UINT64_MAX >> 3)) return std::nullopt;
    v = v * 8 + (p[i] - '0');
  }
  for (; i < n; ++i)
    if (p[i] != ' ' && p[i] != '\0') return std::nullopt;
  if (digits == 0) return std::nullopt;
  return v;
}

// A field filled to its last byte has no NUL, so the search and the length are bounded by n.
std::string field(const unsigned char* p, size_t n) {
  const void* nul = std::memchr(p, 0, n);
  return std::string(reinterpret_cast<const char*>(p), nul ? static_cast<const unsigned char*>(nul) - p : n);
}

// The text of a name for a message: printable ASCII kept, the rest as '?', at most 100 characters.
std::string shown(std::string_view s) {
  std::string out;
  for (char c : s.substr(0, 100)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  return out;
}

class GzReader {
 public:
  explicit GzReader(gzFile_s* f) : f_(f) {}
  // Exactly n bytes, or false at a short read or a damaged stream.
  bool read(unsigned char* out, size_t n) {
    while (n > 0) {
      // gzread takes an unsigned count and returns an int; asking for at most 1 MiB at a time
      // keeps both in range. It may give less than asked, hence the loop.
      const int got = gzread(f_.get(), out, static_cast<unsigned>(std::min<size_t>(n, 1 << 20)));
      if (got <= 0) return false;
      out += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  std::string error() {
    // Meaningful after a failed read: when zlib reports no error, the data simply ran out.
    int code = 0;
    const char* msg = gzerror(f_.get(), &code);
    return code == Z_OK || code == Z_STREAM_END ? "it ends early" : std::string("its compression is damaged (") + msg + ")";
  }

 private:
  std::unique_ptr<gzFile_s, GzCloser> f_;
};

}  // namespace

std::expected<void, std::string> unpack_package(const std::filesystem::path& package, const std::filesystem::path& dir,
                                                std::uint64_t unpacked_cap) {
  auto fd = platform::open_for_reading(package);
  if (!fd) return std::unexpected("couldn't open the downloaded package: " + fd.error().message());
  // On success the gzFile owns the descriptor, on failure `fd` still does. Releasing it only after
  // the null check means it is closed once either way.
  gzFile_s* gz = gzdopen(fd->get(), "rb");
  if (gz == nullptr) return std::unexpected("couldn't read the downloaded package");
  (void)fd->release();  // gzclose closes it
  GzReader in(gz);

  std::array<bool, kPackagePrograms.size()> seen{};
  std::uint64_t total = 0;
  std::vector<unsigned char> buf(1 << 16);
  unsigned char h[kBlock];
  while (true) {
    if (!in.read(h, kBlock)) return std::unexpected("the package is not a complete archive: " + in.error());
    // One zero block ends the loop; whatever follows is not read.
    if (std::all_of(h, h + kBlock, [](unsigned char c) { return c == 0; })) break;  // the end marker

    const auto stored = octal(h + 148, 8);
    std::uint64_t sum = 0;
    // The checksum is defined with its own eight bytes counted as spaces, so they add 256 whatever
    // they hold.
    for (size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
    if (!stored || *stored != sum) return std::unexpected("the package archive has a header with a wrong checksum");
    // The literal is split because "\000" would be read as one octal escape instead of a NUL and
    // two zeros.
    const bool posix = std::memcmp(h + 257, "ustar\0" "00", 8) == 0;
    const bool gnu = std::memcmp(h + 257, "ustar  \0", 8) == 0;
    if (!posix && !gnu) return std::unexpected("the package archive is not in the ustar format");

    std::string name = field(h, 100);
    // GNU headers use the bytes at 345 for other fields, so a prefix is read only from POSIX ones.
    const std::string prefix = posix ? field(h + 345, 155) : std::string();
    if (!prefix.empty()) name = prefix + "/" + name;
    if (name.starts_with("./")) name.erase(0, 2);
    const char type = static_cast<char>(h[156]);
    // A NUL is the older mark of a regular file. Links, folders and extended headers all end here.
    if (type != '0' && type != '\0')
      return std::unexpected("the package holds '" + shown(name) + "', which is not a regular file");
    // Only an exact match passes, so "../ulvane" or "bin/ulvane" is refused and the path built
    // below stays directly inside `dir`.
    const auto it = std::find(kPackagePrograms.begin(), kPackagePrograms.end(), name);
    if (it == kPackagePrograms.end())
      return std::unexpected("the package holds '" + shown(name) + "', which is not one of its programs");
    const size_t index = static_cast<size_t>(it - kPackagePrograms.begin());
    if (seen[index]) return std::unexpected("the package holds " + name + " twice");
    seen[index] = true;
    const auto size = octal(h + 124, 12);
    if (!size) return std::unexpected("the package archive gives " + name + " no valid size");
    // Twelve octal digits stay below 2^36 and duplicates were refused above, so the sum cannot
    // wrap. It is checked before the file is created.
    total += *size;
    if (total > unpacked_cap)
      return std::unexpected("the package's programs come to more than " + std::to_string(unpacked_cap) + " bytes");

    auto out = platform::create_exclusive(dir / name, 0755);
    if (!out) return std::unexpected("couldn't write " + name + ": " + out.error().message());
    std::uint64_t left = *size;
    while (left > 0) {
      const size_t n = static_cast<size_t>(std::min<std::uint64_t>(left, buf.size()));
      if (!in.read(buf.data(), n)) return std::unexpected("the package is not a complete archive: " + in.error());
      if (auto e = platform::write_all(out->get(), std::string_view(reinterpret_cast<char*>(buf.data()), n)))
        return std::unexpected("couldn't write " + name + ": " + e.message());
      left -= n;
    }
    if (auto e = platform::sync_fd(out->get())) return std::unexpected("couldn't write " + name + ": " + e.message());
    // Data is padded to whole blocks: 1000 bytes leave 488 in the last one, so 24 are skipped. The
    // outer modulo turns 512 into 0 for sizes such as 1024 or 0.
    const size_t pad = static_cast<size_t>((kBlock - *size % kBlock) % kBlock);
    if (pad > 0 && !in.read(buf.data(), pad)) return std::unexpected("the package is not a complete archive: " + in.error());
  }
  for (size_t i = 0; i < seen.size(); ++i)
    if (!seen[i]) return std::unexpected("the package lacks " + std::string(kPackagePrograms[i]));
  // Syncing a file does not cover its folder entry, so the folder is flushed after the last
  // program was created.
  if (auto e = platform::sync_dir(dir)) return std::unexpected("couldn't flush the new programs: " + e.message());
  return {};
}

}  // namespace ulvane::update
