/*
 * Looks up files built into the program, expands them from Brotli and names their content type.
 * asset_bytes joins find_asset and expand_asset for callers that have only a path, and
 * check_embedded_assets uses the same functions at start to prove the tables usable.
 */
#include "app/gtk/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace ulvane::app {

namespace {
// The order counts: check_embedded_assets takes the first entry for a test table and expands the
// first two of a full one.
constexpr std::array<std::string_view, 5> kFixedPages = {"/float.html", "/index.html", "/brand/mark-256.png",
                                                         "/brand/pyramid-banner.jpg", "/fonts/Cinzel.ttf"};
constexpr std::array<std::string_view, 4> kFixedIcons = {"medallion-256.png", "medallion-32.png", "medallion-64.png",
                                                         "medallion.ico"};
}  // namespace

// Compares whole paths exactly, so page paths need their leading slash and icon names have none.
// The pointer leads into the table and is valid as long as the table is.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  auto it = std::find_if(table.begin(), table.end(), [&](const EmbeddedAsset& a) { return a.path == path; });
  return it == table.end() ? nullptr : &*it;
}

// The buffer has exactly the recorded size: longer data makes the decoder fail, and shorter data
// is caught by comparing out_size, which the decoder sets to the bytes written.
std::optional<std::vector<std::uint8_t>> expand_asset(const EmbeddedAsset& asset) {
  std::vector<std::uint8_t> out(asset.size);
  std::size_t out_size = out.size();
  auto rc = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &out_size, out.data());
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.size) return std::nullopt;
  return out;
}

// None means either a missing path or data that does not expand.
std::optional<std::vector<std::uint8_t>> asset_bytes(std::span<const EmbeddedAsset> table, std::string_view path) {
  const EmbeddedAsset* a = find_asset(table, path);
  if (!a) return std::nullopt;
  return expand_asset(*a);
}

// Matches the end of the path, case included. ".js" does not catch "x.json", so the order of the
// entries does not matter.
std::string_view asset_content_type(std::string_view path) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".json", "application/json"},
      {".png", "image/png"},                 {".jpg", "image/jpeg"},
      {".svg", "image/svg+xml"},             {".ttf", "font/ttf"},
      {".woff2", "font/woff2"},              {".ico", "image/vnd.microsoft.icon"},
  };
  for (const auto& t : kTypes)
    if (path.ends_with(t.ext)) return t.type;
  return "application/octet-stream";
}

// Returns the first problem found, or none when all is well. Presence is checked first, so a
// failed asset_bytes below can only mean broken data.
std::optional<std::string> check_embedded_assets(bool full_pages) {
  std::span<const std::string_view> pages = kFixedPages;
  if (!full_pages) pages = pages.first(1);
  for (auto p : pages)
    if (!find_asset(page_assets(), p)) return "the page table has no " + std::string(p);
  for (auto p : kFixedIcons)
    if (!find_asset(icon_assets(), p)) return "the icon table has no " + std::string(p);
  // Only the HTML pages are expanded here; pictures, font and icons are checked for presence
  // alone.
  for (auto p : pages.first(full_pages ? 2 : 1))
    if (!asset_bytes(page_assets(), p)) return std::string(p) + " does not expand";
  return std::nullopt;
}

}  // namespace ulvane::app
