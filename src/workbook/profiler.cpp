/*
 * Times the stages of a call and formats them for standard error. The profile switch is read from
 * VEMRA_PROFILE by checking its value as UTF-8. Each checkpoint stores the time since the one
 * before, so calls must follow the stage order. The report sums those times and prints each
 * stage's share of the total.
 */
#include "workbook/profiler.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vemra {
namespace {

// Accepts only well-formed UTF-8, with no overlong forms and no surrogates. For example, C3 A9
// gives n=1 and cp=0xE9.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte, at i+n, must lie inside the string; a sequence cut off at the
    // end fails.
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Two-byte overlongs cannot get here, because lead bytes C0 and C1 are refused above.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace

bool StageProfiler::enabled_by_environment() {
  const char* value = std::getenv("VEMRA_PROFILE");
  return value != nullptr && valid_utf8(value);
}

void StageProfiler::checkpoint(std::string_view stage) {
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  // A negative interval is recorded as zero.
  double ms = now >= last_ ? std::chrono::duration<double, std::milli>(now - last_).count() : 0.0;
  last_ = now;
  stages_.push_back(Stage{stage, ms});
}

std::string StageProfiler::report(unsigned threads) const {
  double total = 0;
  for (const Stage& s : stages_) total += s.ms;
  char line[160];
  std::snprintf(line, sizeof line, "[vemra profile] threads=%u total=%.1fms\n", threads, total);
  std::string out = line;
  for (const Stage& s : stages_) {
    // When every stage took 0 ms the total is 0 and 0/0 is NaN, which is printed as text.
    double share = s.ms / total * 100.0;
    char pct[32];
    if (std::isnan(share)) {
      std::snprintf(pct, sizeof pct, "%4s", "NaN");
    } else {
      std::snprintf(pct, sizeof pct, "%4.1f", share);
    }
    // The precision argument bounds the name, since a string_view need not end in a null.
    std::snprintf(line, sizeof line, "    %-18.*s %8.1fms  (%s%%)\n", static_cast<int>(s.name.size()), s.name.data(),
                  s.ms, pct);
    out += line;
  }
  return out;
}

}  // namespace vemra
