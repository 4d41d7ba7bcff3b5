// Record batches imported from the Arrow C data interface, as typed views over the producer's
// buffers. Nothing here copies values: a Column points into memory that its keep_alive owns.
//
// Lifetime: the memory of imported columns belongs to the producer and is handed back through
// its release callback when the last column referring to it goes away. Producers may need the
// Python interpreter lock in that callback, so a BatchList (and any Column copied out of one)
// must be destroyed with the interpreter lock held. Reading columns needs no lock.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "arrow/data_type.hpp"
#include "base/memory.hpp"

namespace vemra::arrow {

inline bool get_bit(const uint8_t* bits, int64_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }

// IEEE 754 binary16 to binary32.
float half_to_float(uint16_t h);

struct Field {
  MiString name;
  TypePtr type;
  bool nullable = true;
  bool has_metadata = false;

  std::string_view name_view() const { return {name.data(), name.size()}; }
};

struct Schema {
  MiVector<Field> fields;
};
using SchemaPtr = std::shared_ptr<const Schema>;

// One column of one record batch: a typed view of an array. Row i of the column is element
// offset + i of the buffers; the accessors take row indexes and apply the offset themselves.
struct Column {
  TypePtr type;
  int64_t length = 0;
  int64_t offset = 0;
  // Number of nulls among the column's rows; -1 when the producer did not count them.
  int64_t null_count = 0;
  // Validity bitmap (bit set = valid), indexed by offset + i; null when every row is valid.
  const uint8_t* validity = nullptr;
  // Fixed-width: the values. Boolean: the value bits. Utf8/Binary: int32 offsets; LargeUtf8/
  // LargeBinary: int64 offsets. Views (and Utf8/Binary with `views`): 16-byte views. Dictionary:
  // the indexes.
  const void* values = nullptr;
  // Utf8/Binary and their large forms: the bytes the offsets point into.
  const char* data = nullptr;
  // Views: the data buffers that long views point into, and their sizes in bytes.
  const void* const* variadic = nullptr;
  const int64_t* variadic_sizes = nullptr;
  int64_t n_variadic = 0;
  // Dictionary: the dictionary's values (their own offset and length).
  std::shared_ptr<const Column> dictionary;
  // Owns the memory the pointers above refer to.
  std::shared_ptr<const void> keep_alive;
  // Row validity when there is no bitmap: false only for the Null type.
  bool valid_without_bitmap = true;
  bool large_offsets = false;
  // Utf8 or Binary read from 16-byte views instead of offsets (a view column taken as it is, every
  // valid row's view already checked to lie inside its data buffer).
  bool views = false;

  TypeId id() const { return type->id; }
  bool has_nulls() const { return null_count != 0 && (validity != nullptr || !valid_without_bitmap); }

  bool is_valid(int64_t i) const { return validity ? get_bit(validity, offset + i) : valid_without_bitmap; }

  // Fixed-width values, already advanced by the offset: data_as<int64_t>()[i] is row i.
  template <class T>
  const T* data_as() const {
    return static_cast<const T*>(values) + offset;
  }
  template <class T>
  T value(int64_t i) const {
    return data_as<T>()[i];
  }
  bool bool_value(int64_t i) const { return get_bit(static_cast<const uint8_t*>(values), offset + i); }

  // Utf8, LargeUtf8, Binary, LargeBinary, in either layout.
  std::string_view string_at(int64_t i) const {
    if (views) return view_at(i);
    int64_t j = offset + i;
    if (large_offsets) {
      const int64_t* o = static_cast<const int64_t*>(values);
      return {data + o[j], static_cast<size_t>(o[j + 1] - o[j])};
    }
    const int32_t* o = static_cast<const int32_t*>(values);
    return {data + o[j], static_cast<size_t>(o[j + 1] - o[j])};
  }

  // Utf8View, BinaryView: strings of up to 12 bytes sit in the view, longer ones in a data buffer.
  std::string_view view_at(int64_t i) const {
    const char* v = static_cast<const char*>(values) + 16 * (offset + i);
    int32_t len;
    std::memcpy(&len, v, 4);
    if (len <= 12) return {v + 4, static_cast<size_t>(len)};
    int32_t buffer, start;
    std::memcpy(&buffer, v + 8, 4);
    std::memcpy(&start, v + 12, 4);
    return {static_cast<const char*>(variadic[buffer]) + start, static_cast<size_t>(len)};
  }
};

struct RecordBatch {
  // Shared by the batches of one stream.
  SchemaPtr schema_ptr;
  MiVector<Column> columns;
  int64_t num_rows = 0;

  const Schema& schema() const { return *schema_ptr; }
  size_t num_columns() const { return columns.size(); }
  const Field& field(size_t i) const { return schema_ptr->fields[i]; }
  const Column& column(size_t i) const { return columns[i]; }
};

// The batches of one input in producer order, all with the same field names and count.
// Destroy with the interpreter lock held (see the top of this file).
using BatchList = MiVector<RecordBatch>;

inline uint64_t total_rows(const BatchList& batches) {
  uint64_t n = 0;
  for (const RecordBatch& b : batches) n += static_cast<uint64_t>(b.num_rows);
  return n;
}

}  // namespace vemra::arrow
