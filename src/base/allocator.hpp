// The module's allocator: mimalloc, or the C library's malloc in a build configured with
// VEMRA_SYSTEM_MALLOC (the sanitizer build, so that AddressSanitizer sees every allocation).
#pragma once

#ifdef VEMRA_SYSTEM_MALLOC

#include <cstddef>
#include <cstdlib>
#include <memory>

inline void* mi_malloc(std::size_t size) { return std::malloc(size); }
inline void* mi_realloc(void* p, std::size_t size) { return std::realloc(p, size); }
inline void mi_free(void* p) { std::free(p); }

template <class T>
using mi_stl_allocator = std::allocator<T>;

#else

#include <mimalloc.h>

#endif
