// Stage timings of a multi-sheet call, printed to standard error when VEMRA_PROFILE is set.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/memory.hpp"

namespace vemra {

class StageProfiler {
 public:
  // On when VEMRA_PROFILE exists with a value that is valid UTF-8 (the empty value included).
  static bool enabled_by_environment();

  explicit StageProfiler(bool enabled) : enabled_(enabled), last_(std::chrono::steady_clock::now()) {}

  bool enabled() const { return enabled_; }
  // Records the time since the previous checkpoint under `stage`.
  void checkpoint(std::string_view stage);
  // "[vemra profile] threads=.. total=..ms" and one line per stage.
  std::string report(unsigned threads) const;

 private:
  struct Stage {
    std::string_view name;
    double ms;
  };
  bool enabled_;
  std::chrono::steady_clock::time_point last_;
  MiVector<Stage> stages_;
};

}  // namespace vemra
