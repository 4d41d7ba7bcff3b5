// The pixel size of a picture, read from its file header.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vemra {

struct PixelSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// PNG (IHDR), GIF (logical screen), BMP (DIB header) and JPEG (the first start-of-frame marker).
// Nothing for other formats, for a truncated header or for a zero size.
std::optional<PixelSize> image_pixel_size(std::string_view bytes);

// Drawing sizes are in EMU: 914400 per inch, and a pixel is 1/96 inch.
inline constexpr uint64_t kEmuPerPixel = 9525;

}  // namespace vemra
