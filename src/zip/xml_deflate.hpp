// Raw DEFLATE for worksheet XML: finds matches where the text repeats by its structure instead of
// hashing every position.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vemra::zip {

// Compresses `in` as one dynamic-Huffman block into `out`, which has room for `room` bytes. The
// last piece of a stream sets BFINAL; any other ends with a sync flush on a byte boundary, so that
// pieces compressed on their own concatenate into one stream. Returns the bytes written, or 0 when
// the block would not fit in `room` or the machine is not little-endian (the caller compresses the
// piece another way). Safe to call from any thread; the output depends on the input alone.
size_t deflate_xml_piece(const char* in, size_t size, bool last, char* out, size_t room);

}  // namespace vemra::zip
