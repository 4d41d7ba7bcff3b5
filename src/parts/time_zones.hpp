// The time zone of a timestamp column. Arrow timestamps count from the UTC epoch; a column with a
// zone is shown in the wall-clock time of that zone, as the data frame that made it shows it.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace vemra {

class ColumnZone {
 public:
  // UTC: wall-clock time is UTC time.
  ColumnZone() = default;

  // A fixed offset ("+05:30", "-0800", "+01") or a zone of the system's tz database
  // ("America/New_York"). The error names the zone; callers add the column.
  static Result<ColumnZone> resolve(std::string_view name);

  bool is_utc() const { return zone_ == nullptr && fixed_seconds_ == 0; }

  // Seconds to add to a UTC instant (seconds since the epoch) to get its wall-clock time.
  int64_t offset_at(int64_t utc_seconds) const;

 private:
  const void* zone_ = nullptr;  // a database zone, or null for a fixed offset
  int32_t fixed_seconds_ = 0;
};

// The zone of a timestamp column, with an error that names the column and the zone.
Result<ColumnZone> resolve_column_zone(std::string_view column, std::string_view zone);

}  // namespace vemra
