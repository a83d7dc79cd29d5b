// The files compiled into the desktop program: the pages with their scripts, styles, pictures and
// font, and the medallion pictures. Each entry holds its bytes brotli-compressed; the generator
// (src/app/gen/) writes the tables at build time from web/dist/ and src/app/icons/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ulvane::app {

struct EmbeddedAsset {
  std::string_view path;  // "/float.html", "/assets/...": the page origin's path; icons by file name
  std::span<const std::uint8_t> brotli;
  std::size_t size;  // expanded
};

// The tables of the program being linked (one generated file each).
std::span<const EmbeddedAsset> page_assets();
std::span<const EmbeddedAsset> icon_assets();

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path);
// The expanded bytes; none when they do not expand to exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> expand_asset(const EmbeddedAsset& asset);
// The bytes of `path` in `table`, expanded; none when missing or broken.
std::optional<std::vector<std::uint8_t>> asset_bytes(std::span<const EmbeddedAsset> table, std::string_view path);

// By the file's extension; "application/octet-stream" for others.
std::string_view asset_content_type(std::string_view path);

// The fixed paths the program relies on are present and the pages expand; else what is wrong. A table
// of test pages (`full_pages` false) needs only /float.html.
std::optional<std::string> check_embedded_assets(bool full_pages = true);

}  // namespace ulvane::app
