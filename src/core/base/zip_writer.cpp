#include "core/base/zip_writer.hpp"

#include <cstdint>
#include <limits>

#include <zlib.h>

namespace ulvane {

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::uint16_t kVersionNeeded = 20;                   // 2.0: deflate
constexpr std::uint16_t kMadeBy = (3u << 8) | kVersionNeeded;  // host 3: Unix
constexpr std::uint16_t kDeflate = 8;
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kDosDate = 0x0021;                        // 1980-01-01
constexpr std::uint32_t kRegularFile0644 = 0100644u << 16;        // st_mode in the high half
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

struct EntryFields {
  std::uint32_t crc, packed_size, plain_size;
  std::uint16_t name_size;
};

// The run of fields that the local header and the central directory header share.
void put_entry_fields(std::string& out, const EntryFields& f) {
  put16(out, 0);  // flags: sizes known up front, no data descriptor
  put16(out, kDeflate);
  put16(out, kDosTime);
  put16(out, kDosDate);
  put32(out, f.crc);
  put32(out, f.packed_size);
  put32(out, f.plain_size);
  put16(out, f.name_size);
}

// Raw deflate (no zlib header or trailer), as zip entries carry it.
std::expected<std::string, std::string> deflate_raw(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::unexpected("the compressor could not start");
  }
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  const std::size_t produced = out.size() - z.avail_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::unexpected("the compressor did not finish");
  out.resize(produced);
  return out;
}

}  // namespace

std::expected<std::string, std::string> zip_one_file(std::string_view entry_name, std::string_view data) {
  if (entry_name.empty()) return std::unexpected("the entry has no name");
  if (entry_name.size() > std::numeric_limits<std::uint16_t>::max()) {
    return std::unexpected("the entry name is over 65535 bytes");
  }
  // zlib counts input in uInt, and the archive's fields are 32 bits; both limits are far above any
  // transcript, so there is no need for ZIP64.
  if (data.size() >= kMax32 || data.size() > std::numeric_limits<uInt>::max()) {
    return std::unexpected("the text is over 4 GB");
  }
  auto packed = deflate_raw(data);
  if (!packed) return std::unexpected(std::move(packed.error()));
  const std::uint64_t central_offset = 30 + entry_name.size() + packed->size();
  if (central_offset + 46 + entry_name.size() >= kMax32) return std::unexpected("the archive is over 4 GB");

  const auto crc = static_cast<std::uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  const EntryFields fields{crc, static_cast<std::uint32_t>(packed->size()), static_cast<std::uint32_t>(data.size()),
                           static_cast<std::uint16_t>(entry_name.size())};

  std::string out;
  out.reserve(central_offset + 46 + entry_name.size() + 22);
  put32(out, kLocalHeader);
  put16(out, kVersionNeeded);
  put_entry_fields(out, fields);
  put16(out, 0);  // no extra field
  out.append(entry_name);
  out.append(*packed);

  put32(out, kCentralHeader);
  put16(out, kMadeBy);
  put16(out, kVersionNeeded);
  put_entry_fields(out, fields);
  put16(out, 0);  // extra field
  put16(out, 0);  // comment
  put16(out, 0);  // disk number
  put16(out, 0);  // internal attributes
  put32(out, kRegularFile0644);
  put32(out, 0);  // the local header's offset
  out.append(entry_name);

  put32(out, kEndRecord);
  put16(out, 0);  // this disk
  put16(out, 0);  // the disk of the central directory
  put16(out, 1);  // entries on this disk
  put16(out, 1);  // entries in all
  put32(out, static_cast<std::uint32_t>(46 + entry_name.size()));
  put32(out, static_cast<std::uint32_t>(central_offset));
  put16(out, 0);  // comment
  return out;
}

}  // namespace ulvane
