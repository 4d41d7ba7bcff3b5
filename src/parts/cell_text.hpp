// The text of one `c` element, written in place: the fixed-size pieces of a cell go straight to
// reserved room and are committed in one go. Number, boolean and shared-text cells are written
// whole here; the row loop writes runs of them into one stretch of room without a call per cell.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

#include "arrow/batch.hpp"
#include "base/buffer.hpp"
#include "base/xml_text.hpp"
#include "parts/cells.hpp"

namespace vemra {

class CellText {
 public:
  // "<c r=" ref (24) " s=" id (10) " t=\"inlineStr\">" "<v>" number (written in place, with its room of
  // NUMBER_TEXT_ROOM: 48) "</v></c>" fits easily.
  static constexpr size_t MAX_SIZE = 160;

  // Into `out`: room is reserved when the cell is opened; flush() commits the cell.
  explicit CellText(ByteBuffer& out) : out_(&out) {}
  // At `at`, which has MAX_SIZE bytes of room; end() is where the cell ends.
  explicit CellText(char* at) : start_(at), p_(at) {}

  void put(std::string_view s) {
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }
  // A short text copied whole, a fixed number of bytes (no call), of which its size counts.
  template <size_t N>
  void put(const ShortText<N>& s) {
    std::memcpy(p_, s.data, N);
    p_ += s.size;
  }
  void put(const CellRefParts& ref) {
    put(ref.letters);
    std::memcpy(p_, ref.digits, UINT64_TEXT_MAX);
    p_ += ref.digit_count;
  }
  void put_uint(uint64_t v) { p_ += write_uint(p_, v); }
  // The value of a number cell; false, writing nothing, for NaN and infinities.
  bool put_cell_number(double v) {
    char* end = write_cell_number(p_, v);
    if (end == nullptr) return false;
    p_ = end;
    return true;
  }
  void put_float(double v) { p_ = write_finite_float(p_, v); }
  // The sign without a branch, which random signs would mispredict.
  void put_int(int64_t v) {
    *p_ = '-';
    p_ += v < 0 ? 1 : 0;
    put_uint(v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
  }
  // Every cell starts here; nothing else may be appended to the output until flush(). The
  // reference is a string_view or, on the hot paths, CellRefParts copied as whole blocks.
  template <class Ref>
  void open(const Ref& ref) {
    if (out_ != nullptr) start_ = p_ = out_->ensure(MAX_SIZE);
    put(std::string_view("<c r=\""));
    put(ref);
    *p_++ = '"';
  }
  template <class Ref>
  void open(const Ref& ref, std::optional<uint32_t> style) {
    open(ref);
    if (style) {
      put(std::string_view(" s=\""));
      put_uint(*style);
      *p_++ = '"';
    }
  }
  // Takes back the last n bytes put.
  void unput(size_t n) { p_ -= n; }
  void flush() { out_->commit(static_cast<size_t>(p_ - start_)); }
  char* end() const { return p_; }

 private:
  ByteBuffer* out_ = nullptr;
  char* start_ = nullptr;
  char* p_ = nullptr;
};

// The reference as text, for a note.
inline std::string_view ref_text(std::string_view ref) { return ref; }
inline CellRefText ref_text(const CellRefParts& ref) { return ref.text(); }

template <class Ref>
[[gnu::always_inline]] inline void put_number_cell(CellText& t, const Ref& ref, std::optional<uint32_t> style, double v,
                                                   CellNotes& cell_notes) {
  t.open(ref, style);
  t.put(std::string_view("><v>"));
  if (t.put_cell_number(v)) {
    t.put(std::string_view("</v></c>"));
  } else [[unlikely]] {
    // NaN stands for a missing value; an infinity is data the cell cannot hold.
    t.unput(std::string_view("><v>").size());
    t.put(std::string_view("/>"));
    if (std::isinf(v)) cell_notes.infinite.note(ref_text(ref));
  }
}

template <class Ref>
[[gnu::always_inline]] inline void put_uint64_cell(CellText& t, const Ref& ref, std::optional<uint32_t> style,
                                                   uint64_t v) {
  t.open(ref, style);
  t.put(std::string_view("><v>"));
  if (v < (uint64_t{1} << 63)) {
    t.put_uint(v);
  } else {
    t.put_float(static_cast<double>(v));
  }
  t.put(std::string_view("</v></c>"));
}

template <class T, class Ref>
[[gnu::always_inline]] inline void put_int_cell(CellText& t, const Ref& ref, std::optional<uint32_t> style, T v) {
  t.open(ref, style);
  t.put(std::string_view("><v>"));
  if constexpr (std::is_signed_v<T>) {
    t.put_int(v);
  } else {
    t.put_uint(v);
  }
  t.put(std::string_view("</v></c>"));
}

template <class Ref>
[[gnu::always_inline]] inline void put_bool_cell(CellText& t, const Ref& ref, std::optional<uint32_t> style, bool v) {
  t.open(ref, style);
  t.put(v ? std::string_view(" t=\"b\"><v>1</v></c>") : std::string_view(" t=\"b\"><v>0</v></c>"));
}

// Booleans and numbers: the same text on both paths, with or without a style.
template <class Ref>
[[gnu::always_inline]] inline bool put_scalar_cell(CellText& t, const Ref& ref, std::optional<uint32_t> style,
                                                   CellKind kind, const arrow::Column& col, int64_t i,
                                                   CellNotes& cell_notes) {
  switch (kind) {
    case CellKind::Boolean:
      put_bool_cell(t, ref, style, col.bool_value(i));
      return true;
    case CellKind::Int8:
      put_int_cell(t, ref, style, col.value<int8_t>(i));
      return true;
    case CellKind::Int16:
      put_int_cell(t, ref, style, col.value<int16_t>(i));
      return true;
    case CellKind::Int32:
      put_int_cell(t, ref, style, col.value<int32_t>(i));
      return true;
    case CellKind::Int64:
      put_int_cell(t, ref, style, col.value<int64_t>(i));
      return true;
    case CellKind::UInt8:
      put_int_cell(t, ref, style, col.value<uint8_t>(i));
      return true;
    case CellKind::UInt16:
      put_int_cell(t, ref, style, col.value<uint16_t>(i));
      return true;
    case CellKind::UInt32:
      put_int_cell(t, ref, style, col.value<uint32_t>(i));
      return true;
    case CellKind::UInt64:
      put_uint64_cell(t, ref, style, col.value<uint64_t>(i));
      return true;
    case CellKind::Float32:
      put_number_cell(t, ref, style, static_cast<double>(col.value<float>(i)), cell_notes);
      return true;
    case CellKind::Float64:
      put_number_cell(t, ref, style, col.value<double>(i), cell_notes);
      return true;
    default:
      return false;
  }
}

// A text cell by its index in the shared string table.
template <class Ref>
[[gnu::always_inline]] inline void put_shared_cell(CellText& t, const Ref& ref, std::optional<uint32_t> style,
                                                   uint32_t index) {
  t.open(ref, style);
  t.put(std::string_view(" t=\"s\"><v>"));
  t.put_uint(index);
  t.put(std::string_view("</v></c>"));
}

// The cell of row `i` of a number or boolean column on a sheet without styles, formulas or
// hyperlinks, written at `at`, which has CellText::MAX_SIZE bytes of room; returns its end. A null
// writes nothing.
[[gnu::always_inline]] inline char* write_number_cell_at(char* at, const CellRefParts& ref, CellKind kind,
                                                         const arrow::Column& col, int64_t i, CellNotes& cell_notes) {
  if (!col.is_valid(i)) return at;
  CellText t(at);
  put_scalar_cell(t, ref, std::nullopt, kind, col, i, cell_notes);
  return t.end();
}

// The cell of row `i` of a shared text column on a plain sheet whose texts' indices the prepass kept
// (see write_shared_cell_plain), written at `at` like write_number_cell_at.
[[gnu::always_inline]] inline char* write_shared_cell_at(char* at, const CellRefParts& ref, const arrow::Column& col,
                                                         int64_t i, const uint32_t* indices, CellNotes& cell_notes) {
  CellText t(at);
  if (!col.is_valid(i)) {
    t.open(ref);
    t.put(std::string_view("/>"));
    return t.end();
  }
  const std::string_view s = col.string_at(i);
  if (s.empty()) return at;
  // The shared string part holds the text cut to the cell limit.
  if (s.size() > MAX_CELL_TEXT_UNITS && cell_text_too_long(s)) [[unlikely]]
    cell_notes.cut_text.note(ref_text(ref));
  put_shared_cell(t, ref, std::nullopt, indices[i]);
  return t.end();
}

}  // namespace vemra
