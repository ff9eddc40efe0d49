#include "runtime/platform_memory.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdint>

namespace kiv::platform {

namespace {
int g_refusals = 0;
}

void* alloc_virtual(size_t size, bool executable) {
  if (g_refusals > 0) {
    --g_refusals;
    return nullptr;
  }
  int prot = PROT_READ | PROT_WRITE | (executable ? PROT_EXEC : 0);
  void* p = mmap(nullptr, size, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool free_virtual(void* address, size_t size) { return munmap(address, size) == 0; }

void* reserve_virtual(size_t size) {
  void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool commit_virtual(void* address, size_t size) {
  if (g_refusals > 0) {
    --g_refusals;
    return false;
  }
  return mprotect(address, size, PROT_READ | PROT_WRITE) == 0;
}

bool decommit_virtual(void* address, size_t size) {
  return madvise(address, size, MADV_DONTNEED) == 0 && mprotect(address, size, PROT_NONE) == 0;
}

bool protect_virtual(void* address, size_t size) { return mprotect(address, size, PROT_NONE) == 0; }

bool unprotect_virtual(void* address, size_t size) { return mprotect(address, size, PROT_READ | PROT_WRITE) == 0; }

void release_read_only(const void* address, size_t size) {
  // The smallest page size: on a system of larger pages the advice is
  // refused for a start not aligned to them, and the pages stay. (Asking the
  // page size runs library code that start-up otherwise never maps in.)
  constexpr uintptr_t kPage = 4096;
  if (!address) return;
  constexpr uintptr_t mask = kPage - 1;
  const auto start = (reinterpret_cast<uintptr_t>(address) + mask) & ~mask;
  const auto end = (reinterpret_cast<uintptr_t>(address) + size) & ~mask;
  // Advice only: when refused, the pages simply stay.
  if (end > start) (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

size_t address_space_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<size_t>(limit.rlim_cur);
}

void refuse_virtual_allocations(int count) { g_refusals = count; }

}  // namespace kiv::platform
