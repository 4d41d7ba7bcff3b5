/*
 * Turns Dictionary, Utf8View and BinaryView columns into plain columns that the writer reads
 * directly. normalize_batches picks the affected columns with target_type, runs cast_column on
 * each of them in parallel, and then rebuilds every batch in order from the results. A dictionary
 * is gathered row by row: gather chooses a loop for the index type, and that loop feeds a sink for
 * the value layout, while ValidityBuilder and OffsetsBuilder collect the output. The new buffers
 * live in a shared RebuiltBuffers that each column holds through keep_alive. View columns are only
 * checked and relabelled, and their bytes are not copied.
 */
#include "arrow/normalize.hpp"

#include <tbb/parallel_for.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/buffer.hpp"
#include "base/memory.hpp"

namespace vemra::arrow {

namespace {

// Owns the buffers of a rebuilt column.
struct RebuiltBuffers {
  ByteBuffer validity;
  // Holds fixed-width values, a packed boolean bitmap, gathered 16-byte views, or the offsets
  // array of a string column, depending on the layout.
  ByteBuffer values;
  // Holds the concatenated bytes of a gathered string column and stays empty for every other
  // layout.
  ByteBuffer data;
  // Memory the rebuilt values still point into (the data buffers of gathered views).
  std::shared_ptr<const void> parent;
};

// A bitmap that is only materialised once the first null turns up.
class ValidityBuilder {
 public:
  // n is the row count, and the bitmap is sized from it only when set_null first runs.
  explicit ValidityBuilder(int64_t n) : n_(n) {}
  void set_null(int64_t i) {
    // On the first null, allocates (n+7)/8 bytes with every bit set, so rows before it stay valid:
    // n = 10 gives 2 bytes.
    if (bits_.empty()) {
      bits_.resize(static_cast<size_t>((n_ + 7) / 8));
      std::memset(bits_.data(), 0xFF, bits_.size());
    }
    // Clears bit i, so row 11 clears bit 3 of byte 1. nulls_ counts calls, so each row must be set
    // null at most once.
    bits_.data()[i >> 3] &= static_cast<char>(~(1u << (i & 7)));
    ++nulls_;
  }
  int64_t null_count() const { return nulls_; }
  // Moves the bitmap out; when no null was seen it is empty and has no memory.
  ByteBuffer take() { return std::move(bits_); }

 private:
  int64_t n_;
  int64_t nulls_ = 0;
  ByteBuffer bits_;
};

// Offsets and bytes of a Utf8/Binary column. Starts with int32 offsets and widens them to int64
// the moment the bytes pass what int32 can address.
class OffsetsBuilder {
 public:
  // Sizes room for exactly n+1 offsets at the starting width and zeroes the first one, so at most
  // n appends are allowed. data_hint only reserves capacity for the bytes.
  OffsetsBuilder(int64_t n, bool large, size_t data_hint) : n_(n), large_(large) {
    offsets_.resize(static_cast<size_t>(n + 1) * (large ? 8 : 4));
    std::memset(offsets_.data(), 0, large ? 8 : 4);
    data_.reserve(data_hint);
  }
  void append(std::string_view s) {
    data_.append(s);
    push_end();
  }
  void append_null() { push_end(); }
  bool large() const { return large_; }
  ByteBuffer take_offsets() { return std::move(offsets_); }
  ByteBuffer take_data() { return std::move(data_); }

 private:
  // Writes the end offset of the row just appended at index count_. For example, appending "ab"
  // and then a null gives offsets 0, 2, 2.
  void push_end() {
    size_t end = data_.size();
    ++count_;
    if (!large_) {
      // Keeps int32 offsets while the end fits INT32_MAX; the first end past it widens every
      // offset for good.
      if (end <= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        reinterpret_cast<int32_t*>(offsets_.data())[count_] = static_cast<int32_t>(end);
        return;
      }
      widen();
    }
    reinterpret_cast<int64_t*>(offsets_.data())[count_] = static_cast<int64_t>(end);
  }
  // Copies the count_ offsets written so far into int64 slots; push_end then writes the current
  // end at the new width.
  void widen() {
    ByteBuffer wide;
    wide.resize(static_cast<size_t>(n_ + 1) * 8);
    const int32_t* narrow = reinterpret_cast<const int32_t*>(offsets_.data());
    int64_t* out = reinterpret_cast<int64_t*>(wide.data());
    for (int64_t j = 0; j < count_; ++j) out[j] = narrow[j];
    offsets_ = std::move(wide);
    large_ = true;
  }

  int64_t n_;
  bool large_;
  int64_t count_ = 0;
  ByteBuffer offsets_;
  ByteBuffer data_;
};

std::string num(int64_t v) { return std::to_string(v); }

// The fields of a view: its length, and for a long one its data buffer and where its bytes start.
struct ViewFields {
  int32_t length;
  int32_t buffer;
  int32_t start;
};

inline ViewFields view_fields(const Column& col, int64_t row) {
  // Row positions count from col.offset, and memcpy reads each field whatever the alignment of the
  // view.
  const char* v = static_cast<const char*>(col.values) + 16 * (col.offset + row);
  ViewFields f;
  std::memcpy(&f.length, v, 4);
  std::memcpy(&f.buffer, v + 8, 4);
  std::memcpy(&f.start, v + 12, 4);
  return f;
}

// The text of a view whose length and data-buffer range are valid; false for any other.
inline bool view_in_bounds(const Column& col, int64_t row, std::string_view& out) {
  const ViewFields f = view_fields(col, row);
  // Views of 0 to 12 bytes hold their text inline, from byte 4 of the view.
  if (f.length <= 12) {
    if (f.length < 0) return false;
    out = {static_cast<const char*>(col.values) + 16 * (col.offset + row) + 4, static_cast<size_t>(f.length)};
    return true;
  }
  // A long view needs a buffer index inside [0, n_variadic), a non-null buffer, a non-negative
  // start, and start+length within that buffer's size, summed in int64 so it cannot wrap. Start 10
  // with length 20 in a 25-byte buffer fails, because 30 > 25.
  if (f.buffer < 0 || f.buffer >= col.n_variadic || col.variadic[f.buffer] == nullptr || f.start < 0 ||
      static_cast<int64_t>(f.start) + f.length > col.variadic_sizes[f.buffer]) {
    return false;
  }
  out = {static_cast<const char*>(col.variadic[f.buffer]) + f.start, static_cast<size_t>(f.length)};
  return true;
}

// Resolves one view, checking that a long view stays inside its data buffer; `err` says what is wrong.
inline bool resolve_view(const Column& col, int64_t row, std::string_view& out, std::string& err) {
  if (view_in_bounds(col, row, out)) [[likely]]
    return true;
  // Reads the fields again only on failure, to word the error in the same order as the checks. A
  // null buffer or a negative start ends in the last message.
  const ViewFields f = view_fields(col, row);
  if (f.length < 0) {
    err = "view at index " + num(row) + " has negative length " + num(f.length);
  } else if (f.buffer < 0 || f.buffer >= col.n_variadic) {
    err = "view at index " + num(row) + " refers to data buffer " + num(f.buffer) + " of " + num(col.n_variadic);
  } else {
    err = "view at index " + num(row) + " refers to bytes " + num(f.start) + ".." +
          num(static_cast<int64_t>(f.start) + f.length) + " of data buffer " + num(f.buffer) + ", which holds " +
          num(col.variadic_sizes[f.buffer]) + " bytes";
  }
  return false;
}

// Attaches a validity bitmap only when some row was null, so an all-valid column has none.
// keep_alive takes the buffers, and callers set values afterwards through a reference taken before
// the move.
Column rebuilt_column(TypePtr type, int64_t n, ValidityBuilder& vb, std::shared_ptr<RebuiltBuffers> buffers) {
  Column out;
  out.type = std::move(type);
  out.length = n;
  out.offset = 0;
  out.null_count = vb.null_count();
  if (vb.null_count() > 0) {
    buffers->validity = vb.take();
    out.validity = reinterpret_cast<const uint8_t*>(buffers->validity.data());
  }
  out.keep_alive = std::move(buffers);
  return out;
}

// Moves the offsets and bytes into the owned buffers. data points at "" when no bytes were
// allocated, so a column of only empty or null strings still has a non-null data pointer.
void attach_offsets(Column& out, RebuiltBuffers& buffers, OffsetsBuilder& builder) {
  out.large_offsets = builder.large();
  buffers.values = builder.take_offsets();
  buffers.data = builder.take_data();
  out.values = buffers.values.data();
  out.data = buffers.data.data() ? buffers.data.data() : "";
}

TypePtr offsets_type(bool utf8, bool large) {
  return make_plain_type(utf8 ? (large ? TypeId::LargeUtf8 : TypeId::Utf8)
                              : (large ? TypeId::LargeBinary : TypeId::Binary));
}

// A view column read as it is, as Utf8 or Binary: the writer reads the views in place (see
// Column::views), so nothing is copied. Every valid row's view is checked here, once.
Result<Column> views_as_plain(const Column& col, bool utf8, bool checked, std::string& err) {
  // Unless the caller has already checked the views, every valid row's view is resolved once here,
  // and the first bad one fails the cast. Null rows are skipped.
  if (!checked) {
    std::string_view unused;
    for (int64_t i = 0; i < col.length; ++i) {
      if (col.is_valid(i) && !resolve_view(col, i, unused, err)) return WriterError::validation(err);
    }
  }
  // Only the type and the views flag change, and the view and data-buffer pointers carry over as
  // they are.
  Column out = col;
  out.type = make_plain_type(utf8 ? TypeId::Utf8 : TypeId::Binary);
  out.views = true;
  return out;
}

// ---- Dictionary gathering: one loop per index type, one sink per value layout.

template <class Index, class Sink>
bool gather_loop(const Column& ids, const Column& dict, ValidityBuilder& vb, Sink& sink, std::string& err) {
  // A null index and an index that points at a null dictionary entry both make the output row
  // null. An out-of-range index stops the whole gather with an error.
  const Index* idx = ids.data_as<Index>();
  const int64_t n = ids.length;
  const uint64_t dict_len = static_cast<uint64_t>(dict.length);
  for (int64_t i = 0; i < n; ++i) {
    if (ids.is_valid(i)) {
      Index raw = idx[i];
      bool negative = false;
      if constexpr (std::is_signed_v<Index>) negative = raw < 0;
      // A signed index is rejected when negative and compared as uint64 otherwise: int8 -1 fails
      // as negative, and a uint64 at or past the dictionary length fails the bound.
      if (negative || static_cast<uint64_t>(raw) >= dict_len) {
        err = "dictionary index " + std::to_string(raw) + " at row " + num(i) +
              " is out of bounds for a dictionary of " + num(dict.length) + " values";
        return false;
      }
      int64_t k = static_cast<int64_t>(raw);
      if (dict.is_valid(k)) {
        sink.value(i, k);
        continue;
      }
    }
    // Every null row goes through the sink too, so sinks that must emit one entry per row
    // (offsets) stay in step.
    vb.set_null(i);
    sink.null(i);
  }
  return true;
}

template <class Sink>
bool gather(const Column& ids, const Column& dict, ValidityBuilder& vb, Sink& sink, std::string& err) {
  // Index types other than the eight integer widths cannot be gathered and give an error.
  switch (ids.type->index_type->id) {
    case TypeId::Int8:
      return gather_loop<int8_t>(ids, dict, vb, sink, err);
    case TypeId::Int16:
      return gather_loop<int16_t>(ids, dict, vb, sink, err);
    case TypeId::Int32:
      return gather_loop<int32_t>(ids, dict, vb, sink, err);
    case TypeId::Int64:
      return gather_loop<int64_t>(ids, dict, vb, sink, err);
    case TypeId::UInt8:
      return gather_loop<uint8_t>(ids, dict, vb, sink, err);
    case TypeId::UInt16:
      return gather_loop<uint16_t>(ids, dict, vb, sink, err);
    case TypeId::UInt32:
      return gather_loop<uint32_t>(ids, dict, vb, sink, err);
    case TypeId::UInt64:
      return gather_loop<uint64_t>(ids, dict, vb, sink, err);
    default:
      err = "dictionary index type is not an integer";
      return false;
  }
}

// Fixed-width values; W is the byte width, or 0 for a width known only at run time.
template <int W>
struct FixedSink {
  char* out;
  const char* src;
  size_t width;
  void value(int64_t i, int64_t k) {
    if constexpr (W > 0) {
      std::memcpy(out + i * W, src + k * W, W);
    } else {
      std::memcpy(out + i * width, src + k * width, width);
    }
  }
  void null(int64_t) {}
};

// Only sets bits, so the output bitmap must start zeroed. src_offset lets the dictionary's bitmap
// start mid-byte.
struct BoolSink {
  uint8_t* out;
  const uint8_t* src;
  int64_t src_offset;
  void value(int64_t i, int64_t k) {
    if (get_bit(src, src_offset + k)) out[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
  }
  void null(int64_t) {}
};

// Appends an offset for null rows as well, so offset entry i+1 always ends row i.
struct StringSink {
  const Column& dict;
  OffsetsBuilder& builder;
  void value(int64_t, int64_t k) { builder.append(dict.string_at(k)); }
  void null(int64_t) { builder.append_null(); }
};

struct NullSink {
  void value(int64_t, int64_t) {}
  void null(int64_t) {}
};

// The dictionary's own offsets, checked once so that gathering can trust them.
bool check_dictionary_offsets(const Column& dict, std::string& err) {
  int64_t prev = 0;
  for (int64_t j = 0; j <= dict.length; ++j) {
    int64_t o = dict.large_offsets ? static_cast<const int64_t*>(dict.values)[dict.offset + j]
                                   : static_cast<const int32_t*>(dict.values)[dict.offset + j];
    if ((j == 0 && o < 0) || (j > 0 && o < prev)) {
      err = "dictionary offsets are out of order at index " + num(j);
      return false;
    }
    prev = o;
  }
  return true;
}

Result<Column> gather_fixed(const Column& ids, const Column& dict, ValidityBuilder& vb,
                            std::shared_ptr<RebuiltBuffers> buffers, std::string& err) {
  int64_t n = ids.length;
  size_t width = static_cast<size_t>(dict.type->byte_width);
  // The output is zeroed so that null rows hold zero bytes. src is moved by dict.offset*width, so
  // index k counts from the dictionary's first logical value.
  buffers->values.resize(static_cast<size_t>(n) * width);
  if (!buffers->values.empty()) std::memset(buffers->values.data(), 0, buffers->values.size());
  char* out = buffers->values.data();
  const char* src = static_cast<const char*>(dict.values) + static_cast<size_t>(dict.offset) * width;
  bool ok;
  switch (width) {
    case 1: {
      FixedSink<1> s{out, src, width};
      ok = gather(ids, dict, vb, s, err);
      break;
    }
    case 2: {
      FixedSink<2> s{out, src, width};
      ok = gather(ids, dict, vb, s, err);
      break;
    }
    case 4: {
      FixedSink<4> s{out, src, width};
      ok = gather(ids, dict, vb, s, err);
      break;
    }
    case 8: {
      FixedSink<8> s{out, src, width};
      ok = gather(ids, dict, vb, s, err);
      break;
    }
    case 16: {
      FixedSink<16> s{out, src, width};
      ok = gather(ids, dict, vb, s, err);
      break;
    }
    default: {
      FixedSink<0> s{out, src, width};
      ok = gather(ids, dict, vb, s, err);
      break;
    }
  }
  if (!ok) return WriterError::validation(err);
  // The reference is taken before rebuilt_column takes ownership, so values can still be pointed
  // at the owned bytes.
  RebuiltBuffers& b = *buffers;
  Column col = rebuilt_column(dict.type, n, vb, std::move(buffers));
  col.values = b.values.data();
  return col;
}

Result<Column> gather_dictionary(const Column& ids, std::string_view source, std::string_view target,
                                 std::string& err) {
  // A dictionary column must carry its dictionary; a null pointer here is not handled.
  const Column& dict = *ids.dictionary;
  const DataType& vt = *dict.type;
  int64_t n = ids.length;
  ValidityBuilder vb(n);

  // A Null value type still runs the gather so bad indices are reported, and then yields n nulls
  // with no buffers at all.
  if (vt.id == TypeId::Null) {
    NullSink s;
    if (!gather(ids, dict, vb, s, err)) return WriterError::validation(err);
    Column col;
    col.type = dict.type;
    col.length = n;
    col.null_count = n;
    col.valid_without_bitmap = false;
    return col;
  }
  if (vt.id == TypeId::Boolean) {
    auto buffers = std::make_shared<RebuiltBuffers>();
    buffers->values.resize(static_cast<size_t>((n + 7) / 8));
    if (!buffers->values.empty()) std::memset(buffers->values.data(), 0, buffers->values.size());
    BoolSink s{reinterpret_cast<uint8_t*>(buffers->values.data()), static_cast<const uint8_t*>(dict.values),
               dict.offset};
    if (!gather(ids, dict, vb, s, err)) return WriterError::validation(err);
    RebuiltBuffers& b = *buffers;
    Column col = rebuilt_column(dict.type, n, vb, std::move(buffers));
    col.values = b.values.data();
    return col;
  }
  if (is_offset_binary(vt.id)) {
    // The dictionary's offsets are checked once here, and only when the dictionary has values.
    if (dict.length > 0 && !check_dictionary_offsets(dict, err)) return WriterError::validation(err);
    bool large = is_large_offsets(vt.id);
    int64_t dict_bytes = 0;
    if (dict.length > 0) {
      dict_bytes = large ? dict.data_as<int64_t>()[dict.length] - dict.data_as<int64_t>()[0]
                         : dict.data_as<int32_t>()[dict.length] - dict.data_as<int32_t>()[0];
    }
    // The reserve is the average bytes per dictionary entry plus one, times n: 4 entries of 20
    // bytes in total and n = 1000 give (5+1)*1000 = 6000.
    size_t hint = dict.length > 0 ? static_cast<size_t>(dict_bytes / dict.length + 1) * static_cast<size_t>(n) : 0;
    OffsetsBuilder builder(n, large, hint);
    StringSink s{dict, builder};
    if (!gather(ids, dict, vb, s, err)) return WriterError::validation(err);
    bool utf8 = vt.id == TypeId::Utf8 || vt.id == TypeId::LargeUtf8;
    auto buffers = std::make_shared<RebuiltBuffers>();
    RebuiltBuffers& b = *buffers;
    // Keeps the dictionary's own value type unless the builder widened, and in that case switches
    // to the Large variant.
    TypePtr type = builder.large() == large ? dict.type : offsets_type(utf8, true);
    Column col = rebuilt_column(std::move(type), n, vb, std::move(buffers));
    attach_offsets(col, b, builder);
    return col;
  }
  if (is_view(vt.id)) {
    // Gather the 16-byte views themselves; long ones keep pointing into the dictionary's buffers.
    std::string_view unused;
    // Every valid view of the dictionary is checked up front, which is why cast_column later
    // passes checked as true for the gathered views.
    for (int64_t k = 0; k < dict.length; ++k) {
      if (dict.is_valid(k) && !resolve_view(dict, k, unused, err)) return WriterError::validation("dictionary " + err);
    }
    auto buffers = std::make_shared<RebuiltBuffers>();
    // Holding the dictionary's keep_alive keeps the data buffers alive that long gathered views
    // still point into.
    buffers->parent = dict.keep_alive;
    auto col = gather_fixed(ids, dict, vb, std::move(buffers), err);
    if (!col) return col;
    Column& c = col.value();
    c.variadic = dict.variadic;
    c.variadic_sizes = dict.variadic_sizes;
    c.n_variadic = dict.n_variadic;
    return col;
  }
  // Listed Other kinds, and any non-dictionary type with a positive byte width, are gathered as
  // fixed-width values. Any other value type falls through to the cast error.
  bool fixed = vt.id == TypeId::Other ? (vt.other == OtherKind::Decimal || vt.other == OtherKind::FixedSizeBinary ||
                                         vt.other == OtherKind::Duration || vt.other == OtherKind::Interval)
                                      : vt.id != TypeId::Dictionary && vt.byte_width > 0;
  if (fixed) return gather_fixed(ids, dict, vb, std::make_shared<RebuiltBuffers>(), err);

  std::string m = "Cast error: Casting from ";
  m.append(source);
  m += " to ";
  m.append(target);
  m += " not supported";
  return WriterError::validation(std::move(m));
}

// The type a column is rewritten to, or null when it stays as it is.
TypePtr target_type(const DataType& t) {
  // Only the three kinds of column named in the cases are rewritten, and every other type returns
  // null and is kept as it is.
  switch (t.id) {
    case TypeId::Dictionary:
      // View values are read as the plain type too.
      if (t.value_type && is_view(t.value_type->id)) {
        return make_plain_type(t.value_type->id == TypeId::Utf8View ? TypeId::Utf8 : TypeId::Binary);
      }
      return t.value_type;
    case TypeId::Utf8View:
      return make_plain_type(TypeId::Utf8);
    case TypeId::BinaryView:
      return make_plain_type(TypeId::Binary);
    default:
      return nullptr;
  }
}

// Reached only for columns that target_type selects, so a non-dictionary column here is always
// Utf8View or BinaryView.
Result<Column> cast_column(const Column& col, const DataType& target) {
  std::string err;
  if (col.id() == TypeId::Dictionary) {
    auto gathered = gather_dictionary(col, col.type->display_name(), target.display_name(), err);
    // A gather error, or a result that is not a view, is returned as it is.
    if (!gathered || !is_view(gathered->id())) return gathered;
    // A dictionary of views (a polars Categorical) gathers views, from a dictionary already checked.
    return views_as_plain(*gathered, gathered->id() == TypeId::Utf8View, true, err);
  }
  return views_as_plain(col, col.id() == TypeId::Utf8View, false, err);
}

}  // namespace

// Decides from the schema's field types, not from the columns' own types.
bool needs_normalization(const BatchList& batches) {
  for (const RecordBatch& batch : batches) {
    for (const Field& f : batch.schema_ptr->fields) {
      if (target_type(*f.type)) return true;
    }
  }
  return false;
}

Result<void> normalize_batches(BatchList& batches) {
  // When nothing needs a cast, the batches and their schema pointers are left untouched.
  if (!needs_normalization(batches)) return {};

  // The casts are independent of each other: they run on the workers, every column of every batch
  // that needs one, and are taken below in order (so the first failure in order is the one reported).
  struct CastJob {
    const Column* column;
    TypePtr target;
    std::optional<Result<Column>> result;
  };
  MiVector<CastJob> casts;
  for (const RecordBatch& batch : batches) {
    for (size_t i = 0; i < batch.columns.size(); ++i) {
      // Jobs are collected in batch order and then column order, and the column pointer is what
      // later matches a job to its column.
      if (TypePtr target = target_type(*batch.field(i).type)) casts.push_back(CastJob{&batch.columns[i], target, {}});
    }
  }
  // Each task writes only its own result slot and its own error string, so the tasks share no
  // state that changes.
  tbb::parallel_for(size_t{0}, casts.size(),
                    [&](size_t k) { casts[k].result.emplace(cast_column(*casts[k].column, *casts[k].target)); });
  size_t next_cast = 0;

  BatchList rebuilt;
  rebuilt.reserve(batches.size());
  SchemaPtr last_source;
  SchemaPtr last_result;
  for (const RecordBatch& batch : batches) {
    RecordBatch out;
    out.num_rows = batch.num_rows;
    out.columns.reserve(batch.columns.size());
    auto schema = std::make_shared<Schema>();
    schema->fields.reserve(batch.columns.size());
    for (size_t i = 0; i < batch.columns.size(); ++i) {
      const Field& field = batch.field(i);
      // A column with no job, or one whose job belongs to a later column, passes through with its
      // original field.
      if (next_cast == casts.size() || casts[next_cast].column != &batch.columns[i]) {
        schema->fields.push_back(field);
        out.columns.push_back(batch.columns[i]);
        continue;
      }
      const TypePtr& target = casts[next_cast].target;
      Result<Column>& col = *casts[next_cast++].result;
      // Returning here leaves batches unchanged, because the list is only replaced after every
      // batch is rebuilt.
      if (!col) {
        std::string m = "Failed to normalize column '";
        m.append(field.name_view());
        m += "' (";
        m.append(field.type->display_name());
        m += " -> ";
        m.append(target->display_name());
        m += "): ";
        m += col.error().message;
        return WriterError::validation(std::move(m));
      }
      // Only the name, the nullability and the result's type (which may be a Large variant) carry
      // over to the new field.
      Field f;
      f.name = field.name;
      f.type = col.value().type;
      f.nullable = field.nullable;
      schema->fields.push_back(std::move(f));
      out.columns.push_back(std::move(col).value());
    }

    // Batches of one stream share their schema; keep sharing it when the rebuilt types agree.
    bool reuse = last_source == batch.schema_ptr && last_result;
    for (size_t i = 0; reuse && i < schema->fields.size(); ++i) {
      reuse = schema->fields[i].type->id == last_result->fields[i].type->id;
    }
    if (reuse) {
      // Points each column's type at the shared schema's type object, so column and field agree.
      for (size_t i = 0; i < out.columns.size(); ++i) out.columns[i].type = last_result->fields[i].type;
      out.schema_ptr = last_result;
    } else {
      out.schema_ptr = std::move(schema);
      last_source = batch.schema_ptr;
      last_result = out.schema_ptr;
    }

    // Every column must have num_rows rows and the same type id as its field, or the rebuild
    // fails.
    for (size_t i = 0; i < out.columns.size(); ++i) {
      const Column& c = out.columns[i];
      if (c.length != out.num_rows || c.type->id != out.schema_ptr->fields[i].type->id) {
        return WriterError::validation("Failed to rebuild batch after column normalization: column '" +
                                       std::string(out.schema_ptr->fields[i].name_view()) + "' has " + num(c.length) +
                                       " rows of type " + std::string(c.type->display_name()) + ", expected " +
                                       num(out.num_rows) + " rows of type " +
                                       std::string(out.schema_ptr->fields[i].type->display_name()));
      }
    }
    rebuilt.push_back(std::move(out));
  }
  batches = std::move(rebuilt);
  return {};
}

RecordBatch empty_batch(const Schema& schema) {
  // Offsets of an empty string column: one zero (eight bytes also cover int64 offsets).
  static constexpr int64_t NO_OFFSETS[1] = {0};
  static constexpr char NO_BYTES[1] = {0};
  RecordBatch batch;
  auto fields = std::make_shared<Schema>();
  fields->fields.reserve(schema.fields.size());
  batch.columns.reserve(schema.fields.size());
  for (const Field& field : schema.fields) {
    Field f = field;
    if (TypePtr target = target_type(*field.type)) {
      f.type = target;
      // A rewritten field gets its normalised type and drops its metadata flag, while an untouched
      // field keeps both.
      f.has_metadata = false;
    }
    Column col;
    col.type = f.type;
    col.values = NO_OFFSETS;
    col.data = NO_BYTES;
    // Large types read the static offset as int64, and all others read its first four zero bytes.
    col.large_offsets = f.type->id == TypeId::LargeUtf8 || f.type->id == TypeId::LargeBinary;
    fields->fields.push_back(std::move(f));
    batch.columns.push_back(std::move(col));
  }
  batch.schema_ptr = std::move(fields);
  return batch;
}

}  // namespace vemra::arrow
