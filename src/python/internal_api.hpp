// Internal entry points the vemra module publishes, as a capsule, for its test hooks module: the
// two modules link separate copies of the core, so process-wide state such as the pool cache is
// only observable through vemra itself.
#pragma once

#include <cstddef>

namespace vemra::py {

inline constexpr const char* INTERNAL_API_CAPSULE = "vemra._internal_api";

struct InternalApi {
  size_t (*thread_pool_count)();
};

}  // namespace vemra::py
