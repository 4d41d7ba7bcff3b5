#include "model/style_registry.hpp"

#include <xxhash.h>

#include <cmath>
#include <cstring>
#include <string>

#include "base/unicode.hpp"

namespace vemra {
namespace {

// Chains fixed-size fields and texts through XXH3. Texts are length-prefixed so that field
// boundaries cannot shift.
class RecordHash {
 public:
  void add(uint64_t v) {
    words_[n_++] = v;
    if (n_ == kWords) flush();
  }
  void add(const std::optional<MiString>& text) {
    add(text ? text->size() + 1 : 0);
    if (text) {
      flush();
      h_ = XXH3_64bits_withSeed(text->data(), text->size(), h_);
    }
  }
  // Equal numbers hash alike: -0.0 and 0.0 compare equal, so both hash as 0.0.
  void add(const std::optional<double>& v) {
    add(uint64_t{v.has_value()});
    if (v) {
      double d = *v == 0.0 ? 0.0 : *v;
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      add(bits);
    }
  }
  uint64_t finish() {
    flush();
    return h_;
  }

 private:
  static constexpr size_t kWords = 8;
  void flush() {
    if (n_ == 0) return;
    h_ = XXH3_64bits_withSeed(words_, n_ * sizeof(uint64_t), h_);
    n_ = 0;
  }
  uint64_t words_[kWords];
  size_t n_ = 0;
  uint64_t h_ = 0;
};

uint64_t hash_of(const Font& f) {
  RecordHash h;
  h.add(uint64_t{f.bold} | uint64_t{f.italic} << 1 | uint64_t{f.underline} << 2);
  h.add(f.size);
  h.add(f.color);
  h.add(f.name);
  return h.finish();
}

uint64_t hash_of(const Fill& f) {
  RecordHash h;
  h.add(static_cast<uint64_t>(f.pattern));
  h.add(f.fg_color);
  h.add(f.bg_color);
  return h.finish();
}

void add_side(RecordHash& h, const std::optional<BorderSide>& side) {
  h.add(side ? 1 + static_cast<uint64_t>(side->style) : 0);
  if (side) h.add(side->color);
}

uint64_t hash_of(const Border& b) {
  RecordHash h;
  add_side(h, b.left);
  add_side(h, b.right);
  add_side(h, b.top);
  add_side(h, b.bottom);
  return h.finish();
}

uint64_t hash_of(const CellFormat& f) {
  RecordHash h;
  h.add(uint64_t{f.num_fmt_id} << 32 | f.font_id);
  h.add(uint64_t{f.fill_id} << 32 | f.border_id);
  if (f.alignment) {
    const Alignment& a = *f.alignment;
    uint64_t bits = 1;
    bits |= uint64_t{a.wrap_text} << 1;
    if (a.vertical) bits |= (1 + uint64_t{static_cast<uint8_t>(*a.vertical)}) << 2;
    if (a.horizontal) bits |= (1 + uint64_t{static_cast<uint8_t>(*a.horizontal)}) << 5;
    if (a.text_rotation) bits |= (uint64_t{1} << 8) | (uint64_t{static_cast<uint32_t>(*a.text_rotation)} << 32);
    h.add(bits);
  } else {
    h.add(uint64_t{0});
  }
  return h.finish();
}

uint64_t hash_of_code(std::string_view code) { return XXH3_64bits(code.data(), code.size()); }

// A record that compares unequal to everything, itself included (a NaN font size), can never be
// found again, so it is neither looked up nor indexed.
bool never_equal(const Font& f) { return f.size && std::isnan(*f.size); }
template <class T>
bool never_equal(const T&) {
  return false;
}

// The id a first-match scan over `list` would give, appending `value` when nothing matches.
template <class T, class Index>
uint32_t intern(MiVector<T>& list, Index& index, const T& value) {
  const bool unmatchable = never_equal(value);
  const uint64_t h = unmatchable ? 0 : hash_of(value);
  if (!unmatchable) {
    auto it = index.find(h);
    if (it != index.end()) {
      if (list[it->second] == value) return it->second;
      // Two different records with one 64-bit hash: answer with the scan itself.
      for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == value) return static_cast<uint32_t>(i);
      }
    }
  }
  auto id = static_cast<uint32_t>(list.size());
  list.push_back(value);
  if (!unmatchable) index.try_emplace(h, id);
  return id;
}

// Next code point of UTF-8 text; a byte that starts no valid sequence counts as one character
// that is neither a letter nor whitespace.
char32_t next_code_point(std::string_view s, size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  size_t len = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFFFFFF;
  }
  char32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFFFFFF;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

// A format code needs at least one character that is not a letter or whitespace: digits,
// punctuation and symbols are what make a text a format code rather than a misspelt name.
bool is_plausible_format_code(std::string_view code) {
  for (size_t i = 0; i < code.size();) {
    char32_t c = next_code_point(code, i);
    if (!unicode::is_alphabetic(c) && !unicode::is_white_space(c)) return true;
  }
  return false;
}

Font builtin_font(bool bold, std::optional<MiString> color, bool underline) {
  Font f;
  f.size = 11.0;
  f.name = to_mi_string("Calibri");
  f.bold = bold;
  f.color = std::move(color);
  f.underline = underline;
  return f;
}

std::optional<MiString> normalize_hex(std::string_view color, bool keep_alpha) {
  if (!color.empty() && color.front() == '#') color.remove_prefix(1);
  if (color.size() != 6 && color.size() != 8) return std::nullopt;
  MiString out;
  out.reserve(8);
  if (keep_alpha && color.size() == 6) out.append("FF");
  if (!keep_alpha && color.size() == 8) color.remove_prefix(2);
  for (char c : color) {
    if (c >= '0' && c <= '9') {
      out.push_back(c);
    } else if (c >= 'A' && c <= 'F') {
      out.push_back(c);
    } else if (c >= 'a' && c <= 'f') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

StyleRegistry::StyleRegistry() {
  intern_font(builtin_font(false, std::nullopt, false));
  intern_font(builtin_font(true, std::nullopt, false));
  intern_font(builtin_font(false, to_mi_string("FF0000FF"), true));

  intern_fill(Fill{});
  intern_fill(Fill{std::nullopt, std::nullopt, FillPattern::Gray125});
  intern_fill(Fill{to_mi_string("FFD9D9D9"), std::nullopt, FillPattern::Solid});

  intern_border(Border{});

  // {num_fmt_id, font_id, fill_id}; no built-in cell format has a border or an alignment.
  static constexpr uint32_t kBuiltinCellFormats[][3] = {
      {0, 0, 0},    // default
      {164, 0, 0},  // datetime: timestamp cells
      {0, 1, 0},    // bold: styled header cells
      {0, 1, 2},    // bold on grey
      {168, 0, 0},  // currency
      {9, 0, 0},    // percentage
      {10, 0, 0},   // percentage_decimal
      {165, 0, 0},  // integer
      {166, 0, 0},  // decimal2
      {0, 2, 0},    // hyperlink cells
      {14, 0, 0},   // date: date cells
  };
  for (const auto& f : kBuiltinCellFormats) {
    CellFormat cf;
    cf.num_fmt_id = f[0];
    cf.font_id = f[1];
    cf.fill_id = f[2];
    intern_cell_format(cf);
  }
}

uint32_t StyleRegistry::intern_font(const Font& font) { return intern(fonts_, font_index_, font); }
uint32_t StyleRegistry::intern_fill(const Fill& fill) { return intern(fills_, fill_index_, fill); }
uint32_t StyleRegistry::intern_border(const Border& border) { return intern(borders_, border_index_, border); }
uint32_t StyleRegistry::intern_cell_format(const CellFormat& format) {
  return intern(cell_formats_, cell_format_index_, format);
}

Result<uint32_t> StyleRegistry::intern_num_fmt(const NumberFormat& format) {
  if (!format.is_custom()) return number_format_id(format);
  std::string_view code(format.code.data(), format.code.size());
  const uint64_t h = hash_of_code(code);
  auto it = num_fmt_index_.find(h);
  if (it != num_fmt_index_.end()) {
    const CustomNumFmt& hit = custom_num_fmts_[it->second];
    if (std::string_view(hit.code.data(), hit.code.size()) == code) return hit.id;
    for (const CustomNumFmt& f : custom_num_fmts_) {
      if (std::string_view(f.code.data(), f.code.size()) == code) return f.id;
    }
  }
  if (!is_plausible_format_code(code)) {
    std::string message = "Invalid format code: '";
    message.append(code);
    message.append(
        "'. Use valid Excel format codes like '0.00', '#,##0', or named formats like 'currency', 'decimal2'");
    return WriterError::validation(std::move(message));
  }
  const uint32_t id = next_custom_num_fmt_id_++;
  custom_num_fmts_.push_back(CustomNumFmt{id, format.code});
  num_fmt_index_.try_emplace(h, static_cast<uint32_t>(custom_num_fmts_.size() - 1));
  return id;
}

Result<uint32_t> StyleRegistry::register_style(const CellStyle& style) {
  CellFormat cf;
  cf.font_id = style.font ? intern_font(*style.font) : 0;
  cf.fill_id = style.fill ? intern_fill(*style.fill) : 0;
  cf.border_id = style.border ? intern_border(*style.border) : 0;
  if (style.number_format) {
    Result<uint32_t> num_fmt = intern_num_fmt(*style.number_format);
    if (!num_fmt) return std::move(num_fmt).error();
    cf.num_fmt_id = num_fmt.value();
  }
  cf.alignment = style.alignment;
  return intern_cell_format(cf);
}

uint32_t StyleRegistry::add_differential_format(const CellStyle& style) {
  dxfs_.push_back(style);
  return static_cast<uint32_t>(dxfs_.size() - 1);
}

std::optional<MiString> normalize_argb(std::string_view color) { return normalize_hex(color, true); }

std::optional<MiString> normalize_rgb(std::string_view color) { return normalize_hex(color, false); }

}  // namespace vemra
