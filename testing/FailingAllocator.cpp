#include "testing/FailingAllocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Allocations left before one fails; negative: none fails.
std::atomic<long> gAllocationsLeft{-1};
std::atomic<bool> gFailed{false};
std::atomic<std::size_t> gSmallest{0};
std::atomic<unsigned long long> gAllocations{0};

bool ShouldFail(std::size_t size) {
  // The common case, and the only one of a benchmark: nothing is to fail.
  if (gAllocationsLeft.load(std::memory_order_relaxed) < 0) return false;
  if (size < gSmallest.load()) return false;
  long left = gAllocationsLeft.load();
  while (left >= 0) {
    if (gAllocationsLeft.compare_exchange_weak(left, left - 1)) {
      if (left != 0) return false;
      gFailed = true;
      return true;
    }
  }
  return false;
}

}  // namespace

#ifdef ZORV_FAIL_MALLOC
// Linked with --wrap for malloc, calloc and realloc: the code of the test
// binary (the product's static libraries included) calls these, and so
// operator new below; each counts once.
extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __real_calloc(std::size_t count, std::size_t size);
extern "C" void* __real_realloc(void* p, std::size_t size);
extern "C" void* __wrap_malloc(std::size_t size) {
  return ShouldFail(size) ? nullptr : __real_malloc(size);
}
extern "C" void* __wrap_calloc(std::size_t count, std::size_t size) {
  return ShouldFail(count * size) ? nullptr : __real_calloc(count, size);
}
extern "C" void* __wrap_realloc(void* p, std::size_t size) {
  return ShouldFail(size) ? nullptr : __real_realloc(p, size);
}
#define ZORV_COUNTED_FAILURE(size) false
#else
#define ZORV_COUNTED_FAILURE(size) ShouldFail(size)
#endif

// The replacements pair malloc with free; GCC's optimiser cannot see that and
// warns about the free inside operator delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (ZORV_COUNTED_FAILURE(size)) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (ZORV_COUNTED_FAILURE(size)) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace zorv::testing::alloc_failure {

FailingAllocation::FailingAllocation(long n, std::size_t smallest) {
  gFailed = false;
  gSmallest = smallest;
  gAllocationsLeft = n;
}

FailingAllocation::~FailingAllocation() {
  gAllocationsLeft = -1;
  gSmallest = 0;
}

bool FailingAllocation::Happened() const { return gFailed.load(); }

unsigned long long AllocationCount() { return gAllocations.load(std::memory_order_relaxed); }

}  // namespace zorv::testing::alloc_failure
