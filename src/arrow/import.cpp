#include "arrow/import.hpp"

#include <cstring>
#include <string>
#include <utility>

namespace vemra::arrow {

namespace {

// Lengths and offsets beyond this are treated as corrupt; it keeps all index arithmetic in range.
constexpr int64_t kMaxExtent = int64_t{1} << 56;

// Strings whose data buffer the producer left out (all of them empty) point here.
constexpr char kNoBytes[1] = {0};

// The producer's top-level array, released exactly once when the last column using it goes away.
struct ImportedArray {
  ArrowArray array;
  explicit ImportedArray(const ArrowArray& a) : array(a) {}
  ImportedArray(const ImportedArray&) = delete;
  ImportedArray& operator=(const ImportedArray&) = delete;
  ~ImportedArray() {
    if (array.release != nullptr) array.release(&array);
  }
};

struct SchemaGuard {
  ArrowSchema schema{};
  SchemaGuard() = default;
  SchemaGuard(const SchemaGuard&) = delete;
  SchemaGuard& operator=(const SchemaGuard&) = delete;
  ~SchemaGuard() {
    if (schema.release != nullptr) schema.release(&schema);
  }
};

struct StreamGuard {
  ArrowArrayStream stream{};
  StreamGuard() = default;
  StreamGuard(const StreamGuard&) = delete;
  StreamGuard& operator=(const StreamGuard&) = delete;
  ~StreamGuard() {
    if (stream.release != nullptr) stream.release(&stream);
  }
};

WriterError read_error(std::string_view detail) {
  std::string m = "Failed to read Arrow data: ";
  m.append(detail);
  return WriterError::validation(std::move(m));
}

std::string num(int64_t v) { return std::to_string(v); }

bool has_validity_buffer(const DataType& t) {
  if (t.id == TypeId::Null) return false;
  if (t.id != TypeId::Other) return true;
  return t.other != OtherKind::SparseUnion && t.other != OtherKind::DenseUnion && t.other != OtherKind::RunEndEncoded;
}

// Buffer count the layout requires; -1 for the layouts checked separately (Null, views).
int64_t expected_buffers(const DataType& t) {
  switch (t.id) {
    case TypeId::Null:
    case TypeId::Utf8View:
    case TypeId::BinaryView:
      return -1;
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Binary:
    case TypeId::LargeBinary:
      return 3;
    case TypeId::Other:
      switch (t.other) {
        case OtherKind::ListView:
        case OtherKind::LargeListView:
          return 3;
        case OtherKind::FixedSizeList:
        case OtherKind::Struct:
        case OtherKind::SparseUnion:
          return 1;
        case OtherKind::RunEndEncoded:
          return 0;
        default:
          return 2;
      }
    default:
      return 2;
  }
}

bool is_fixed_width(const DataType& t) {
  if (t.id == TypeId::Other) {
    return t.other == OtherKind::Decimal || t.other == OtherKind::FixedSizeBinary || t.other == OtherKind::Duration ||
           t.other == OtherKind::Interval;
  }
  return t.byte_width > 0 && !is_view(t.id);
}

// Index of the first offset in o[0..length] that is smaller than the one before it, or -1. With
// o[0] >= 0 and o[length] >= o[0] checked by the caller, none out of order means every offset lies
// inside [o[0], o[length]].
template <class Offset>
int64_t first_unordered(const Offset* o, int64_t length) {
  // Branch-free over blocks so the common, well-formed case costs one streaming pass.
  constexpr int64_t kBlock = 1024;
  for (int64_t start = 0; start < length; start += kBlock) {
    int64_t end = start + kBlock < length ? start + kBlock : length;
    bool unordered = false;
    for (int64_t j = start; j < end; ++j) unordered |= o[j + 1] < o[j];
    if (unordered) {
      for (int64_t j = start; j < end; ++j) {
        if (o[j + 1] < o[j]) return j + 1;
      }
    }
  }
  return -1;
}

// Builds the view of rows [parent_offset, parent_offset + length) of array a, checking what the
// interface lets us check without reading the values.
Result<Column> make_column(const ArrowArray& a, const TypePtr& type, int64_t parent_offset, int64_t length,
                           const std::shared_ptr<const void>& keep, int depth) {
  const DataType& t = *type;
  if (depth > 64) return WriterError::validation("array is nested too deeply");
  if (a.length < 0 || a.offset < 0 || a.length > kMaxExtent || a.offset > kMaxExtent || a.null_count < -1 ||
      a.n_buffers < 0 || a.n_children < 0) {
    return WriterError::validation("invalid length, offset, null count or buffer count");
  }
  if (a.length < parent_offset + length) {
    return WriterError::validation("array length " + num(a.length) + " is less than the parent's offset + length " +
                                   num(parent_offset + length));
  }
  if (a.n_buffers > 0 && a.buffers == nullptr) return WriterError::validation("buffers are missing");
  if (a.n_children > 0 && a.children == nullptr) return WriterError::validation("children are missing");

  int64_t want_children = t.id == TypeId::Other ? static_cast<int64_t>(t.children.size()) : 0;
  if (a.n_children != want_children) {
    return WriterError::validation("expected " + num(want_children) + " children, got " + num(a.n_children));
  }
  if ((t.id == TypeId::Dictionary) != (a.dictionary != nullptr)) {
    return WriterError::validation(t.id == TypeId::Dictionary ? "dictionary is missing"
                                                              : "unexpected dictionary on a non-dictionary type");
  }

  int64_t want_buffers = expected_buffers(t);
  if (t.id == TypeId::Null) {
    if (a.n_buffers > 1) return WriterError::validation("expected 0 buffers, got " + num(a.n_buffers));
  } else if (is_view(t.id)) {
    // Validity, views, the variadic data buffers, then one buffer of their int64 sizes.
    if (a.n_buffers < 2) return WriterError::validation("expected at least 2 buffers, got " + num(a.n_buffers));
  } else if (a.n_buffers != want_buffers) {
    return WriterError::validation("expected " + num(want_buffers) + " buffers, got " + num(a.n_buffers));
  }

  Column col;
  col.type = type;
  col.length = length;
  col.offset = a.offset + parent_offset;
  col.keep_alive = keep;
  bool sliced = parent_offset != 0 || length != a.length;

  if (t.id == TypeId::Null) {
    col.valid_without_bitmap = false;
    col.null_count = length;
    return col;
  }

  if (has_validity_buffer(t)) {
    col.validity = static_cast<const uint8_t*>(a.buffers[0]);
    if (col.validity == nullptr) {
      if (a.null_count > 0) return WriterError::validation("null count is positive but the validity bitmap is missing");
      col.null_count = 0;
    } else {
      col.null_count = sliced && a.null_count > 0 ? -1 : a.null_count;
    }
  } else {
    col.null_count = 0;
  }

  bool need_data = length > 0;
  if (t.id == TypeId::Boolean || t.id == TypeId::Dictionary || is_fixed_width(t)) {
    col.values = a.buffers[1];
    if (need_data && col.values == nullptr && !(t.id == TypeId::Other && t.byte_width == 0)) {
      return WriterError::validation("values buffer is missing");
    }
  } else if (is_offset_binary(t.id)) {
    col.values = a.buffers[1];
    col.data = static_cast<const char*>(a.buffers[2]);
    col.large_offsets = is_large_offsets(t.id);
    if (need_data) {
      if (col.values == nullptr) return WriterError::validation("offsets buffer is missing");
      int64_t first, last;
      if (col.large_offsets) {
        first = static_cast<const int64_t*>(col.values)[col.offset];
        last = static_cast<const int64_t*>(col.values)[col.offset + length];
      } else {
        first = static_cast<const int32_t*>(col.values)[col.offset];
        last = static_cast<const int32_t*>(col.values)[col.offset + length];
      }
      if (first < 0 || last < first) return WriterError::validation("offsets are out of order");
      if (col.data == nullptr && last != first) return WriterError::validation("data buffer is missing");
      // The ends of the range say nothing about the offsets between them: every cell reads
      // data[o[j], o[j + 1]), so each must lie inside [first, last] and none may go back.
      int64_t bad = col.large_offsets ? first_unordered(static_cast<const int64_t*>(col.values) + col.offset, length)
                                      : first_unordered(static_cast<const int32_t*>(col.values) + col.offset, length);
      if (bad >= 0) return WriterError::validation("offsets are out of order at index " + num(bad));
    }
    if (col.data == nullptr) col.data = kNoBytes;
  } else if (is_view(t.id)) {
    col.values = a.buffers[1];
    if (need_data && col.values == nullptr) return WriterError::validation("views buffer is missing");
    if (a.n_buffers >= 3) {
      col.n_variadic = a.n_buffers - 3;
      col.variadic = a.buffers + 2;
      col.variadic_sizes = static_cast<const int64_t*>(a.buffers[a.n_buffers - 1]);
      if (col.n_variadic > 0 && col.variadic_sizes == nullptr) {
        return WriterError::validation("variadic buffer sizes are missing");
      }
    }
  }

  if (t.id == TypeId::Dictionary) {
    const ArrowArray& d = *a.dictionary;
    auto values = make_column(d, t.value_type, 0, d.length, keep, depth + 1);
    if (!values) return WriterError::validation("dictionary: " + std::move(values).error().message);
    col.dictionary = std::make_shared<const Column>(std::move(values).value());
  }
  return col;
}

Result<SchemaPtr> import_schema(const ArrowSchema& s) {
  if (s.format == nullptr || std::string_view(s.format) != "+s") {
    std::string m = "Expected a struct schema for a record batch, got format '";
    if (s.format != nullptr) m += s.format;
    m += "'";
    return read_error(m);
  }
  if (s.n_children < 0 || (s.n_children > 0 && s.children == nullptr)) return read_error("schema children are missing");
  auto schema = std::make_shared<Schema>();
  schema->fields.reserve(static_cast<size_t>(s.n_children));
  for (int64_t i = 0; i < s.n_children; ++i) {
    const ArrowSchema* child = s.children[i];
    if (child == nullptr) return read_error("schema child is missing");
    auto type = parse_type(*child);
    if (!type) return read_error(type.error().message);
    Field f;
    f.name = to_mi_string(child->name ? std::string_view(child->name) : std::string_view());
    f.type = std::move(type).value();
    f.nullable = (child->flags & ARROW_FLAG_NULLABLE) != 0;
    // Metadata starts with its int32 entry count.
    if (child->metadata != nullptr) {
      int32_t entries;
      std::memcpy(&entries, child->metadata, sizeof entries);
      f.has_metadata = entries > 0;
    }
    schema->fields.push_back(std::move(f));
  }
  return SchemaPtr(std::move(schema));
}

Result<RecordBatch> make_batch(const SchemaPtr& schema, std::shared_ptr<ImportedArray> owner) {
  const ArrowArray& a = owner->array;
  size_t n_fields = schema->fields.size();
  if (a.length < 0 || a.offset < 0 || a.length > kMaxExtent || a.offset > kMaxExtent) {
    return read_error("invalid struct array length or offset");
  }
  if (a.n_children != static_cast<int64_t>(n_fields)) {
    return read_error("struct array has " + num(a.n_children) + " children but the schema has " + num(n_fields) +
                      " fields");
  }
  if (a.n_buffers != 1) return read_error("struct array: expected 1 buffer, got " + num(a.n_buffers));
  if (a.null_count > 0) return read_error("a struct array with null rows cannot be read as a record batch");
  if (n_fields > 0 && a.children == nullptr) return read_error("struct array children are missing");

  RecordBatch batch;
  batch.schema_ptr = schema;
  batch.num_rows = a.length;
  batch.columns.reserve(n_fields);
  std::shared_ptr<const void> keep(owner, &owner->array);
  for (size_t i = 0; i < n_fields; ++i) {
    const Field& f = schema->fields[i];
    const ArrowArray* child = a.children[i];
    if (child == nullptr) return read_error("column '" + std::string(f.name_view()) + "': array is missing");
    auto col = make_column(*child, f.type, a.offset, a.length, keep, 0);
    if (!col) {
      return read_error("column '" + std::string(f.name_view()) + "' (" + std::string(f.type->display_name()) +
                        "): " + col.error().message);
    }
    batch.columns.push_back(std::move(col).value());
  }
  return batch;
}

}  // namespace

Result<RecordBatch> import_record_batch(ArrowSchema* schema_in, ArrowArray* array_in) {
  SchemaGuard schema;
  schema.schema = std::exchange(*schema_in, ArrowSchema{});
  auto owner = std::make_shared<ImportedArray>(std::exchange(*array_in, ArrowArray{}));
  if (schema.schema.release == nullptr) return read_error("the schema was already released");
  if (owner->array.release == nullptr) return read_error("the array was already released");

  auto parsed = import_schema(schema.schema);
  if (!parsed) return std::move(parsed).error();
  return make_batch(parsed.value(), std::move(owner));
}

Result<BatchList> import_stream(ArrowArrayStream* stream_in, SchemaPtr* schema_out) {
  StreamGuard guard;
  guard.stream = std::exchange(*stream_in, ArrowArrayStream{});
  ArrowArrayStream* stream = &guard.stream;
  if (stream->release == nullptr) return read_error("the stream was already released");
  if (stream->get_schema == nullptr || stream->get_next == nullptr) return read_error("the stream has no callbacks");

  auto last_error = [&](int code) {
    const char* text = stream->get_last_error ? stream->get_last_error(stream) : nullptr;
    return text != nullptr ? std::string(text) : "stream error code " + std::to_string(code);
  };

  SchemaPtr schema;
  {
    SchemaGuard raw;
    int code = stream->get_schema(stream, &raw.schema);
    if (code != 0) {
      return WriterError::validation("Cannot get schema from input stream. Error code: " + std::to_string(code));
    }
    if (raw.schema.release == nullptr) return read_error("the stream returned a released schema");
    auto parsed = import_schema(raw.schema);
    if (!parsed) return std::move(parsed).error();
    schema = std::move(parsed).value();
  }

  BatchList batches;
  batches.reserve(4);
  for (;;) {
    ArrowArray next{};
    int code = stream->get_next(stream, &next);
    if (code != 0) {
      // The producer keeps ownership of nothing it did not hand over, but be safe with a half-filled struct.
      if (next.release != nullptr) next.release(&next);
      return read_error(last_error(code));
    }
    if (next.release == nullptr) break;
    auto batch = make_batch(schema, std::make_shared<ImportedArray>(next));
    if (!batch) return std::move(batch).error();
    batches.push_back(std::move(batch).value());
  }
  if (schema_out != nullptr) *schema_out = std::move(schema);
  return batches;
}

}  // namespace vemra::arrow
