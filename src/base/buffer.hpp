// Growable byte buffer on mimalloc. Every part of the package is built by appending to one of these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "base/allocator.hpp"

#if !defined(VEMRA_SYSTEM_MALLOC) && defined(__linux__)
#include <sys/mman.h>
#endif

namespace vemra {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(size_t capacity) { reserve(capacity); }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), cap_(std::exchange(o.cap_, 0)) {}
  ByteBuffer& operator=(ByteBuffer&& o) noexcept {
    if (this != &o) {
      mi_free(data_);
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      cap_ = std::exchange(o.cap_, 0);
    }
    return *this;
  }
  ~ByteBuffer() { mi_free(data_); }

  static ByteBuffer from(std::string_view s) {
    ByteBuffer b(s.size());
    b.append(s);
    return b;
  }

  char* data() { return data_; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return cap_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_ ? data_ : "", size_}; }

  void clear() { size_ = 0; }
  // Drops the bytes and the memory.
  void release() {
    mi_free(data_);
    data_ = nullptr;
    size_ = cap_ = 0;
  }
  // Drops the bytes and the memory, and gives the whole pages inside the buffer back to the system at
  // once: the allocator may keep freed pages resident for a while, which counts when the bytes were
  // just copied to where they stay (a large result assembled piece by piece).
  void release_pages() {
#if !defined(VEMRA_SYSTEM_MALLOC) && defined(__linux__)
    constexpr uintptr_t PAGE = 4096;
    const auto begin = (reinterpret_cast<uintptr_t>(data_) + PAGE - 1) & ~(PAGE - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data_) + cap_) & ~(PAGE - 1);
    if (data_ != nullptr && end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
#endif
    release();
  }

  void reserve(size_t n) {
    if (n <= cap_) return;
    void* p = mi_realloc(data_, n);
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
    cap_ = n;
  }

  // Gives back the capacity beyond the size, by moving the bytes to an allocation of their size when
  // more than a quarter of the capacity is unused (an allocation keeps its pages when shrunk in place).
  void shrink_to_fit() {
    if (cap_ - size_ <= cap_ / 4) return;
    if (size_ == 0) {
      release();
      return;
    }
    void* p = mi_malloc(size_);
    if (p == nullptr) return;  // keeping the larger buffer is correct, only wasteful
    std::memcpy(p, data_, size_);
    mi_free(data_);
    data_ = static_cast<char*>(p);
    cap_ = size_;
  }

  // Room for n more bytes; returns the write position. Commit with commit(k).
  char* ensure(size_t n) {
    if (cap_ - size_ < n) grow(n);
    return data_ + size_;
  }
  void commit(size_t n) { size_ += n; }
  void resize(size_t n) {
    reserve(n);
    size_ = n;
  }

  void append(const char* p, size_t n) {
    if (n == 0) return;
    std::memcpy(ensure(n), p, n);
    size_ += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  void push_back(char c) {
    *ensure(1) = c;
    ++size_;
  }

 private:
  [[gnu::noinline]] void grow(size_t n) {
    size_t want = size_ + n;
    size_t next = cap_ < 64 ? 64 : cap_ + cap_ / 2;
    reserve(next > want ? next : want);
  }

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

}  // namespace vemra
