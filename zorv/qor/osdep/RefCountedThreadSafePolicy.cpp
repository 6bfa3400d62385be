#include "zorv/qor/osdep/RefCountedThreadSafePolicy.h"

#include <cstdlib>
#include <new>

#include "zorv/qor/osdep/Atomic.h"

namespace zorv::qor::osdep {

void* DLLAlloced::operator new(std::size_t size) {
  void* pointer = std::malloc(size == 0 ? 1 : size);
  if (pointer == nullptr) throw std::bad_alloc();
  return pointer;
}

void DLLAlloced::operator delete(void* pointer) noexcept { std::free(pointer); }

RefCountedThreadSafePolicy::RefCountedThreadSafePolicy(int32_t initialCount)
    : count_(initialCount), mutex_(new Mutex()) {
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
}

RefCountedThreadSafePolicy::~RefCountedThreadSafePolicy() = default;

void AddReference(RefCountedThreadSafePolicy* object) { AtomicIncrement(object->count_); }

void ReleaseReference(RefCountedThreadSafePolicy* object) {
  if (object == nullptr) return;
  if (AtomicDecrement(object->count_) == 0) delete object;
}

}  // namespace zorv::qor::osdep
