#include "arrow/data_type.hpp"

#include <charconv>
#include <string>

namespace vemra::arrow {

namespace {

// Deeper schemas than this are refused rather than risking the stack on hostile input.
constexpr int kMaxDepth = 64;

struct PlainInfo {
  std::string_view name;
  int32_t byte_width;
};

PlainInfo plain_info(TypeId id) {
  switch (id) {
    case TypeId::Null:
      return {"Null", 0};
    case TypeId::Boolean:
      return {"Boolean", 0};
    case TypeId::Int8:
      return {"Int8", 1};
    case TypeId::Int16:
      return {"Int16", 2};
    case TypeId::Int32:
      return {"Int32", 4};
    case TypeId::Int64:
      return {"Int64", 8};
    case TypeId::UInt8:
      return {"UInt8", 1};
    case TypeId::UInt16:
      return {"UInt16", 2};
    case TypeId::UInt32:
      return {"UInt32", 4};
    case TypeId::UInt64:
      return {"UInt64", 8};
    case TypeId::Float16:
      return {"Float16", 2};
    case TypeId::Float32:
      return {"Float32", 4};
    case TypeId::Float64:
      return {"Float64", 8};
    case TypeId::Utf8:
      return {"Utf8", 0};
    case TypeId::LargeUtf8:
      return {"LargeUtf8", 0};
    case TypeId::Binary:
      return {"Binary", 0};
    case TypeId::LargeBinary:
      return {"LargeBinary", 0};
    case TypeId::Utf8View:
      return {"Utf8View", 16};
    case TypeId::BinaryView:
      return {"BinaryView", 16};
    case TypeId::Date32:
      return {"Date32", 4};
    case TypeId::Date64:
      return {"Date64", 8};
    default:
      return {"", 0};
  }
}

std::shared_ptr<DataType> new_type(TypeId id) {
  auto t = std::make_shared<DataType>();
  t->id = id;
  PlainInfo info = plain_info(id);
  t->byte_width = info.byte_width;
  t->name = to_mi_string(info.name);
  return t;
}

std::shared_ptr<DataType> new_other(OtherKind kind, int32_t byte_width) {
  auto t = std::make_shared<DataType>();
  t->id = TypeId::Other;
  t->other = kind;
  t->byte_width = byte_width;
  return t;
}

void append_int(MiString& s, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, r.ptr);
}

bool parse_int(std::string_view text, int64_t& out) {
  if (text.empty()) return false;
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool parse_unit(char c, TimeUnit& unit) {
  switch (c) {
    case 's':
      unit = TimeUnit::Second;
      return true;
    case 'm':
      unit = TimeUnit::Millisecond;
      return true;
    case 'u':
      unit = TimeUnit::Microsecond;
      return true;
    case 'n':
      unit = TimeUnit::Nanosecond;
      return true;
    default:
      return false;
  }
}

WriterError format_error(std::string_view format) {
  std::string m = "Unsupported or malformed Arrow format string '";
  m.append(format);
  m += "'";
  return WriterError::validation(std::move(m));
}

struct Child {
  std::string_view name;
  TypePtr type;
};

Result<TypePtr> parse_node(const ArrowSchema& schema, int depth);

Result<MiVector<Child>> parse_children(const ArrowSchema& schema, int depth) {
  MiVector<Child> out;
  if (schema.n_children < 0 || (schema.n_children > 0 && schema.children == nullptr)) {
    return WriterError::validation("Schema declares children but provides none");
  }
  out.reserve(static_cast<size_t>(schema.n_children));
  for (int64_t i = 0; i < schema.n_children; ++i) {
    const ArrowSchema* child = schema.children[i];
    if (child == nullptr || child->format == nullptr) return WriterError::validation("Schema child is missing");
    auto type = parse_node(*child, depth + 1);
    if (!type) return std::move(type).error();
    out.push_back({child->name ? std::string_view(child->name) : std::string_view(), std::move(type).value()});
  }
  return out;
}

// "Struct(a Int64, b Utf8)"-style list of named children.
void append_named_children(MiString& s, const MiVector<Child>& children) {
  for (size_t i = 0; i < children.size(); ++i) {
    if (i > 0) s += ", ";
    s.append(children[i].name.data(), children[i].name.size());
    s += ' ';
    s += children[i].type->name;
  }
}

Result<TypePtr> parse_nested(std::string_view f, const ArrowSchema& schema, int depth) {
  auto children = parse_children(schema, depth);
  if (!children) return std::move(children).error();
  const MiVector<Child>& kids = children.value();
  auto expect_children = [&](size_t n) { return kids.size() == n; };

  std::shared_ptr<DataType> t;
  if (f == "+l" || f == "+L" || f == "+vl" || f == "+vL") {
    if (!expect_children(1)) return format_error(f);
    OtherKind kind = f == "+l"    ? OtherKind::List
                     : f == "+L"  ? OtherKind::LargeList
                     : f == "+vl" ? OtherKind::ListView
                                  : OtherKind::LargeListView;
    t = new_other(kind, 0);
    t->name = to_mi_string(kind == OtherKind::List        ? "List("
                           : kind == OtherKind::LargeList ? "LargeList("
                           : kind == OtherKind::ListView  ? "ListView("
                                                          : "LargeListView(");
    t->name += kids[0].type->name;
    t->name += ')';
  } else if (f.starts_with("+w:")) {
    int64_t size = 0;
    if (!parse_int(f.substr(3), size) || size < 0 || !expect_children(1)) return format_error(f);
    t = new_other(OtherKind::FixedSizeList, 0);
    t->name = "FixedSizeList(";
    append_int(t->name, size);
    t->name += ", ";
    t->name += kids[0].type->name;
    t->name += ')';
  } else if (f == "+s") {
    t = new_other(OtherKind::Struct, 0);
    t->name = "Struct(";
    append_named_children(t->name, kids);
    t->name += ')';
  } else if (f == "+m") {
    if (!expect_children(1)) return format_error(f);
    t = new_other(OtherKind::Map, 0);
    t->name = "Map(";
    const DataType& entries = *kids[0].type;
    if (entries.children.size() == 2) {
      // Map(key type, value type): the entries struct normally holds exactly these two.
      t->name += entries.children[0]->name;
      t->name += ", ";
      t->name += entries.children[1]->name;
    } else {
      t->name += kids[0].type->name;
    }
    t->name += ')';
  } else if (f.starts_with("+ud:") || f.starts_with("+us:")) {
    bool dense = f[2] == 'd';
    // One type id per child, comma-separated.
    std::string_view ids = f.substr(4);
    size_t count = ids.empty() ? 0 : 1;
    for (char c : ids) count += c == ',';
    if (count != kids.size()) return format_error(f);
    t = new_other(dense ? OtherKind::DenseUnion : OtherKind::SparseUnion, 0);
    t->name = dense ? "Union(Dense, " : "Union(Sparse, ";
    append_named_children(t->name, kids);
    t->name += ')';
  } else if (f == "+r") {
    if (!expect_children(2)) return format_error(f);
    t = new_other(OtherKind::RunEndEncoded, 0);
    t->name = "RunEndEncoded(";
    t->name += kids[0].type->name;
    t->name += ", ";
    t->name += kids[1].type->name;
    t->name += ')';
  } else {
    return format_error(f);
  }
  t->children.reserve(kids.size());
  for (const Child& kid : kids) t->children.push_back(kid.type);
  return TypePtr(std::move(t));
}

// Leaf formats: everything except the nested "+..." ones.
Result<TypePtr> parse_leaf(std::string_view f) {
  if (f.size() == 1) {
    switch (f[0]) {
      case 'n':
        return TypePtr(new_type(TypeId::Null));
      case 'b':
        return TypePtr(new_type(TypeId::Boolean));
      case 'c':
        return TypePtr(new_type(TypeId::Int8));
      case 'C':
        return TypePtr(new_type(TypeId::UInt8));
      case 's':
        return TypePtr(new_type(TypeId::Int16));
      case 'S':
        return TypePtr(new_type(TypeId::UInt16));
      case 'i':
        return TypePtr(new_type(TypeId::Int32));
      case 'I':
        return TypePtr(new_type(TypeId::UInt32));
      case 'l':
        return TypePtr(new_type(TypeId::Int64));
      case 'L':
        return TypePtr(new_type(TypeId::UInt64));
      case 'e':
        return TypePtr(new_type(TypeId::Float16));
      case 'f':
        return TypePtr(new_type(TypeId::Float32));
      case 'g':
        return TypePtr(new_type(TypeId::Float64));
      case 'z':
        return TypePtr(new_type(TypeId::Binary));
      case 'Z':
        return TypePtr(new_type(TypeId::LargeBinary));
      case 'u':
        return TypePtr(new_type(TypeId::Utf8));
      case 'U':
        return TypePtr(new_type(TypeId::LargeUtf8));
      default:
        return format_error(f);
    }
  }
  if (f == "vu") return TypePtr(new_type(TypeId::Utf8View));
  if (f == "vz") return TypePtr(new_type(TypeId::BinaryView));

  if (f.starts_with("d:")) {
    // d:precision,scale[,bitwidth]
    std::string_view rest = f.substr(2);
    int64_t parts[3] = {0, 0, 128};
    int n = 0;
    while (n < 3) {
      size_t comma = rest.find(',');
      if (!parse_int(rest.substr(0, comma), parts[n])) return format_error(f);
      ++n;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
      if (n == 3) return format_error(f);
    }
    int64_t bits = parts[2];
    if (n < 2 || (bits != 32 && bits != 64 && bits != 128 && bits != 256)) return format_error(f);
    auto t = new_other(OtherKind::Decimal, static_cast<int32_t>(bits / 8));
    t->name = "Decimal";
    append_int(t->name, bits);
    t->name += '(';
    append_int(t->name, parts[0]);
    t->name += ", ";
    append_int(t->name, parts[1]);
    t->name += ')';
    return TypePtr(std::move(t));
  }
  if (f.starts_with("w:")) {
    int64_t width = 0;
    if (!parse_int(f.substr(2), width) || width < 0 || width > INT32_MAX) return format_error(f);
    auto t = new_other(OtherKind::FixedSizeBinary, static_cast<int32_t>(width));
    t->name = "FixedSizeBinary(";
    append_int(t->name, width);
    t->name += ')';
    return TypePtr(std::move(t));
  }
  if (f.size() >= 3 && f[0] == 't') {
    char kind = f[1];
    char code = f[2];
    if (kind == 'd' && f.size() == 3) {
      if (code == 'D') return TypePtr(new_type(TypeId::Date32));
      if (code == 'm') return TypePtr(new_type(TypeId::Date64));
      return format_error(f);
    }
    TimeUnit unit;
    if (kind == 't' && f.size() == 3 && parse_unit(code, unit)) {
      bool is32 = unit == TimeUnit::Second || unit == TimeUnit::Millisecond;
      auto t = new_type(is32 ? TypeId::Time32 : TypeId::Time64);
      t->unit = unit;
      t->byte_width = is32 ? 4 : 8;
      t->name = is32 ? "Time32(" : "Time64(";
      t->name += time_unit_name(unit);
      t->name += ')';
      return TypePtr(std::move(t));
    }
    if (kind == 's' && parse_unit(code, unit) && (f.size() == 3 || f[3] == ':')) {
      auto t = new_type(TypeId::Timestamp);
      t->unit = unit;
      t->byte_width = 8;
      if (f.size() > 4) {
        t->has_timezone = true;
        t->timezone = to_mi_string(f.substr(4));
      }
      t->name = "Timestamp(";
      t->name += time_unit_name(unit);
      if (t->has_timezone) {
        t->name += ", Some(\"";
        t->name += t->timezone;
        t->name += "\"))";
      } else {
        t->name += ", None)";
      }
      return TypePtr(std::move(t));
    }
    if (kind == 'D' && f.size() == 3 && parse_unit(code, unit)) {
      auto t = new_other(OtherKind::Duration, 8);
      t->unit = unit;
      t->name = "Duration(";
      t->name += time_unit_name(unit);
      t->name += ')';
      return TypePtr(std::move(t));
    }
    if (kind == 'i' && f.size() == 3) {
      std::string_view name;
      int32_t width = 0;
      if (code == 'M') {
        name = "Interval(YearMonth)";
        width = 4;
      } else if (code == 'D') {
        name = "Interval(DayTime)";
        width = 8;
      } else if (code == 'n') {
        name = "Interval(MonthDayNano)";
        width = 16;
      } else {
        return format_error(f);
      }
      auto t = new_other(OtherKind::Interval, width);
      t->name = to_mi_string(name);
      return TypePtr(std::move(t));
    }
  }
  return format_error(f);
}

Result<TypePtr> parse_node(const ArrowSchema& schema, int depth) {
  if (depth > kMaxDepth) return WriterError::validation("Schema is nested too deeply");
  if (schema.format == nullptr) return WriterError::validation("Schema has no format string");
  std::string_view f(schema.format);

  if (schema.dictionary != nullptr) {
    if (schema.n_children != 0) return WriterError::validation("Dictionary index type cannot have children");
    auto index = parse_leaf(f);
    if (!index) return std::move(index).error();
    if (!is_integer(index.value()->id)) {
      std::string m = "Dictionary index type must be an integer, got ";
      m.append(index.value()->display_name());
      return WriterError::validation(std::move(m));
    }
    auto value = parse_node(*schema.dictionary, depth + 1);
    if (!value) return std::move(value).error();
    auto t = std::make_shared<DataType>();
    t->id = TypeId::Dictionary;
    t->byte_width = index.value()->byte_width;
    t->index_type = std::move(index).value();
    t->value_type = std::move(value).value();
    t->name = "Dictionary(";
    t->name += t->index_type->name;
    t->name += ", ";
    t->name += t->value_type->name;
    t->name += ')';
    return TypePtr(std::move(t));
  }
  if (f.starts_with("+")) return parse_nested(f, schema, depth);
  if (schema.n_children != 0) {
    std::string m = "Arrow format '";
    m.append(f);
    m += "' cannot have children";
    return WriterError::validation(std::move(m));
  }
  return parse_leaf(f);
}

}  // namespace

std::string_view time_unit_name(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Second:
      return "Second";
    case TimeUnit::Millisecond:
      return "Millisecond";
    case TimeUnit::Microsecond:
      return "Microsecond";
    case TimeUnit::Nanosecond:
      return "Nanosecond";
  }
  return "Second";
}

TypePtr make_plain_type(TypeId id) { return new_type(id); }

Result<TypePtr> parse_type(const ArrowSchema& schema) { return parse_node(schema, 0); }

}  // namespace vemra::arrow
