// A test or benchmark binary that links zorv_testing_failing_allocator has its
// own global operator new (all forms), which counts every allocation
// (AllocationCount) and, while a FailingAllocation is alive, fails the n-th
// allocation from its start (std::bad_alloc, or nullptr for the
// nothrow forms). malloc itself is not affected; with
// zorv_testing_failing_malloc instead, calls of malloc, calloc and realloc made
// by the test binary's own code (the product's static libraries included,
// shared libraries not) count and fail too.
//
//   for (long n = 0;; ++n) {
//     zorv::testing::alloc_failure::FailingAllocation failing(n);
//     ... run the operation ...
//     if (!failing.Happened()) break;   // it needed fewer than n + 1
//   }
#pragma once

#include <cstddef>

namespace zorv::testing::alloc_failure {

class FailingAllocation {
 public:
  // Allocations of fewer than smallest bytes neither count nor fail.
  explicit FailingAllocation(long n, std::size_t smallest = 0);
  ~FailingAllocation();
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
  // True once the allocation chosen has failed.
  bool Happened() const;
};

// The number of operator new calls (all forms) of the binary so far.
unsigned long long AllocationCount();

}  // namespace zorv::testing::alloc_failure
