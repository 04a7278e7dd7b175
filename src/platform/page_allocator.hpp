#pragma once
// An allocator for large buffers that live briefly (a request body): blocks of 256 KiB and more
// are taken from the system and given back to it as soon as they are freed, so that a burst of
// them leaves nothing behind in the process's heap. Smaller blocks come from the heap as usual.
#include <sys/mman.h>

#include <cstddef>
#include <memory>
#include <new>

namespace brivane::platform {

template <class T>
struct PageAllocator {
  using value_type = T;
  static constexpr std::size_t kDirectBytes = 256 * 1024;

  PageAllocator() = default;
  template <class U>
  PageAllocator(const PageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    std::size_t bytes = n * sizeof(T);
    if (bytes < kDirectBytes) return std::allocator<T>().allocate(n);
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(p);
  }

  void deallocate(T* p, std::size_t n) noexcept {
    std::size_t bytes = n * sizeof(T);
    if (bytes < kDirectBytes)
      std::allocator<T>().deallocate(p, n);
    else
      ::munmap(p, bytes);
  }

  template <class U>
  bool operator==(const PageAllocator<U>&) const noexcept { return true; }
};

}  // namespace brivane::platform
