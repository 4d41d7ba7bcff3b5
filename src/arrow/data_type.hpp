// Arrow data types as this module sees them: the types the worksheet writer reads, the ones the
// importer rewrites (Dictionary, the view layouts), and Other for everything else, kept with a
// display name so that error messages can say what the column was.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "arrow/c_abi.hpp"
#include "base/error.hpp"
#include "base/memory.hpp"

namespace vemra::arrow {

enum class TypeId : uint8_t {
  Null,
  Boolean,
  Int8,
  Int16,
  Int32,
  Int64,
  UInt8,
  UInt16,
  UInt32,
  UInt64,
  Float16,
  Float32,
  Float64,
  Utf8,
  LargeUtf8,
  Binary,
  LargeBinary,
  Utf8View,
  BinaryView,
  Date32,
  Date64,
  Time32,
  Time64,
  Timestamp,
  Dictionary,
  Other,
};

enum class TimeUnit : uint8_t { Second, Millisecond, Microsecond, Nanosecond };

// The layout behind TypeId::Other: enough to check the buffer count and, for the fixed-width
// kinds, to gather values by byte width.
enum class OtherKind : uint8_t {
  None,
  Decimal,
  FixedSizeBinary,
  Duration,
  Interval,
  List,
  LargeList,
  ListView,
  LargeListView,
  FixedSizeList,
  Struct,
  Map,
  SparseUnion,
  DenseUnion,
  RunEndEncoded,
};

struct DataType;
using TypePtr = std::shared_ptr<const DataType>;

struct DataType {
  TypeId id = TypeId::Null;
  OtherKind other = OtherKind::None;
  // Time32, Time64, Timestamp and Duration.
  TimeUnit unit = TimeUnit::Second;
  bool has_timezone = false;
  // Bytes per value of a fixed-width layout (Int32: 4, Decimal128: 16, FixedSizeBinary(n): n);
  // 0 for Null, Boolean (bit-packed), variable-size and nested layouts.
  int32_t byte_width = 0;
  // Child types the schema declares (nested kinds of Other only).
  MiVector<TypePtr> children;
  MiString timezone;
  // Dictionary only.
  TypePtr index_type;
  TypePtr value_type;
  // Display form used in messages: "Int64", "Timestamp(Millisecond, Some(\"UTC\"))", "Dictionary(Int32, Utf8)".
  MiString name;

  std::string_view display_name() const { return {name.data(), name.size()}; }
};

// A plain type (no parameters): Null to Float64, Utf8 to BinaryView, Date32, Date64.
TypePtr make_plain_type(TypeId id);

// Parses a schema node's format string (and its children and dictionary) into a type.
Result<TypePtr> parse_type(const ArrowSchema& schema);

inline bool is_integer(TypeId id) { return id >= TypeId::Int8 && id <= TypeId::UInt64; }
inline bool is_signed_integer(TypeId id) { return id >= TypeId::Int8 && id <= TypeId::Int64; }
inline bool is_offset_binary(TypeId id) { return id >= TypeId::Utf8 && id <= TypeId::LargeBinary; }
inline bool is_large_offsets(TypeId id) { return id == TypeId::LargeUtf8 || id == TypeId::LargeBinary; }
inline bool is_view(TypeId id) { return id == TypeId::Utf8View || id == TypeId::BinaryView; }

std::string_view time_unit_name(TimeUnit unit);

}  // namespace vemra::arrow
