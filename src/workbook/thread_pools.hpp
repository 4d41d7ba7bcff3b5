// Worker pools of a chosen size, created on first use and kept for the life of the process so
// that repeated calls pay no thread start-up. Concurrent calls asking for one size share its pool.
#pragma once

#include <tbb/task_arena.h>

#include <memory>

#include "base/error.hpp"

namespace vemra {

using ThreadPool = std::shared_ptr<tbb::task_arena>;

Result<ThreadPool> get_thread_pool(unsigned threads);

// Number of pools created so far (one per distinct size).
size_t thread_pool_count();

}  // namespace vemra
