/*
 * Turns a zone name into a ColumnZone and answers offsets from it. resolve tries a fixed offset
 * first, then the UTC names, then the tz database through the date library. A database zone is
 * kept as an untyped pointer and cast back in offset_at, which returns the offset in force at each
 * instant.
 */
#include "parts/time_zones.hpp"

#include <date/tz.h>

#include <chrono>
#include <exception>
#include <optional>
#include <string>

namespace vemra {
namespace {

int digit_pair(std::string_view s, size_t at) {
  // Returns -1 when fewer than two characters remain or either is not a digit; "0530" read from 0
  // gives 5.
  if (at + 2 > s.size()) return -1;
  const char a = s[at], b = s[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

// "+HH:MM", "+HHMM" or "+HH" (or with "-"), hours below 24 and minutes below 60.
std::optional<int32_t> fixed_offset(std::string_view s) {
  if (s.size() < 3 || (s[0] != '+' && s[0] != '-')) return std::nullopt;
  const int hours = digit_pair(s, 1);
  int minutes = 0;
  if (hours < 0 || hours > 23) return std::nullopt;
  if (s.size() == 6 && s[3] == ':') {
    minutes = digit_pair(s, 4);
  } else if (s.size() == 5) {
    minutes = digit_pair(s, 3);
  } else if (s.size() != 3) {
    return std::nullopt;
  }
  if (minutes < 0 || minutes > 59) return std::nullopt;
  // "+05:30" gives 19800 and "-08" gives -28800, while "+05:3" fails because ":3" is not a digit
  // pair.
  const int32_t seconds = (hours * 60 + minutes) * 60;
  return s[0] == '-' ? -seconds : seconds;
}

}  // namespace

Result<ColumnZone> ColumnZone::resolve(std::string_view name) {
  ColumnZone z;
  if (auto fixed = fixed_offset(name)) {
    z.fixed_seconds_ = *fixed;
    return z;
  }
  // These names leave the default in place, so is_utc holds, as it also does for "+00:00" above.
  if (name == "UTC" || name == "Etc/UTC" || name == "Z") return z;
  // The database reports an unknown name, or one it cannot read, by throwing.
  try {
    z.zone_ = date::locate_zone(name);
  } catch (const std::exception&) {
    z.zone_ = nullptr;
  }
  if (z.zone_ == nullptr) {
    return WriterError::validation("time zone '" + std::string(name) + "' is not in the time-zone database");
  }
  return z;
}

Result<ColumnZone> resolve_column_zone(std::string_view column, std::string_view zone) {
  auto z = ColumnZone::resolve(zone);
  // On failure, the error from resolve is replaced by one that also names the column.
  if (z) return z;
  return WriterError::validation("Column '" + std::string(column) + "' has time zone '" + std::string(zone) +
                                 "', which the time-zone database does not know");
}

int64_t ColumnZone::offset_at(int64_t utc_seconds) const {
  if (zone_ == nullptr) return fixed_seconds_;
  const auto* zone = static_cast<const date::time_zone*>(zone_);
  try {
    return zone->get_info(date::sys_seconds(std::chrono::seconds(utc_seconds))).offset.count();
  } catch (const std::exception&) {
    // An instant the database cannot answer for is shown at offset 0.
    return 0;
  }
}

}  // namespace vemra
