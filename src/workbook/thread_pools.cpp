#include "workbook/thread_pools.hpp"

#include <tbb/info.h>

#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <exception>
#include <mutex>
#include <string>

namespace vemra {
namespace {

// The pool library takes at most this many threads in one pool.
constexpr unsigned MAX_POOL_THREADS = 65535;

struct ThreadPoolCache {
  std::mutex mutex;
  boost::unordered_flat_map<unsigned, ThreadPool> pools;
};

ThreadPoolCache& cache() {
  // Never destroyed: worker threads may still be parked in these arenas at process exit.
  static ThreadPoolCache* instance = new ThreadPoolCache();
  return *instance;
}

}  // namespace

Result<ThreadPool> get_thread_pool(unsigned threads) {
  ThreadPoolCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  auto it = c.pools.find(threads);
  if (it != c.pools.end()) return it->second;
  try {
    // Threads beyond the machine's cores add no speed; asking the scheduler for them only makes it
    // print a warning and ignore the request. The pool is still cached under the size asked for.
    unsigned size = std::min({threads, MAX_POOL_THREADS, static_cast<unsigned>(tbb::info::default_concurrency())});
    auto pool = std::make_shared<tbb::task_arena>(static_cast<int>(std::max(size, 1u)));
    pool->initialize();
    c.pools.emplace(threads, pool);
    return pool;
  } catch (const std::exception& e) {
    return WriterError::validation(std::string("Thread pool error: ") + e.what());
  }
}

size_t thread_pool_count() {
  ThreadPoolCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.pools.size();
}

}  // namespace vemra
