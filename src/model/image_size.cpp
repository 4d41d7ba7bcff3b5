#include "model/image_size.hpp"

#include <cstdlib>

namespace vemra {
namespace {

uint32_t byte_at(std::string_view b, size_t i) { return static_cast<unsigned char>(b[i]); }
uint32_t be16(std::string_view b, size_t i) { return byte_at(b, i) << 8 | byte_at(b, i + 1); }
uint32_t le16(std::string_view b, size_t i) { return byte_at(b, i) | byte_at(b, i + 1) << 8; }
uint32_t be32(std::string_view b, size_t i) { return be16(b, i) << 16 | be16(b, i + 2); }
uint32_t le32(std::string_view b, size_t i) { return le16(b, i) | le16(b, i + 2) << 16; }

std::optional<PixelSize> nonzero(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  return PixelSize{width, height};
}

std::optional<PixelSize> png_size(std::string_view b) {
  // Signature, then the IHDR chunk: length, type, width, height (big-endian).
  if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
  return nonzero(be32(b, 16), be32(b, 20));
}

std::optional<PixelSize> gif_size(std::string_view b) {
  if (b.size() < 10) return std::nullopt;
  return nonzero(le16(b, 6), le16(b, 8));
}

std::optional<PixelSize> bmp_size(std::string_view b) {
  if (b.size() < 26) return std::nullopt;
  const uint32_t header = le32(b, 14);
  if (header == 12) return nonzero(le16(b, 18), le16(b, 20));  // the old OS/2 core header
  // Width and height are signed; a negative height means the rows are stored top-down.
  const int32_t width = static_cast<int32_t>(le32(b, 18));
  const int32_t height = static_cast<int32_t>(le32(b, 22));
  if (width <= 0 || height == 0 || height == INT32_MIN) return std::nullopt;
  return nonzero(static_cast<uint32_t>(width), static_cast<uint32_t>(std::abs(height)));
}

std::optional<PixelSize> jpeg_size(std::string_view b) {
  size_t i = 2;
  while (i + 1 < b.size()) {
    if (byte_at(b, i) != 0xFF) return std::nullopt;
    const uint32_t marker = byte_at(b, i + 1);
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    i += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;           // end of image, or scan data before a frame
    if (i + 2 > b.size()) return std::nullopt;
    const uint32_t length = be16(b, i);
    if (length < 2) return std::nullopt;
    // Start of frame: every 0xC0-0xCF marker except DHT (C4), JPG (C8) and DAC (CC).
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (i + 7 > b.size()) return std::nullopt;
      return nonzero(be16(b, i + 5), be16(b, i + 3));
    }
    i += length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<PixelSize> image_pixel_size(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return png_size(b);
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return gif_size(b);
  if (b.size() >= 2 && b.substr(0, 2) == "BM") return bmp_size(b);
  if (b.size() >= 3 && byte_at(b, 0) == 0xFF && byte_at(b, 1) == 0xD8 && byte_at(b, 2) == 0xFF) return jpeg_size(b);
  return std::nullopt;
}

}  // namespace vemra
