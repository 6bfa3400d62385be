// Reference-counted base class for objects shared between threads, and the
// allocation base DLLAlloced that keeps such objects on the C heap of this
// library. The thread that brings the count to 0 deletes the object.
// Thread safety: AddReference and ReleaseReference may be called from any
// thread at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zorv/qor/osdep/Mutex.h"

namespace zorv::qor::osdep {

// Objects of derived classes are allocated with malloc inside this library
// (an exhausted heap raises std::bad_alloc) and released with free.
class DLLAlloced {
 public:
  static void* operator new(std::size_t size);
  static void operator delete(void* pointer) noexcept;

 protected:
  DLLAlloced() = default;
  ~DLLAlloced() = default;
};

class RefCountedThreadSafePolicy : public DLLAlloced {
 public:
  // The count starts at initialCount (0 in this system); a full memory
  // barrier follows, so another thread that is handed the object sees it.
  explicit RefCountedThreadSafePolicy(int32_t initialCount = 0);
  virtual ~RefCountedThreadSafePolicy();
  RefCountedThreadSafePolicy(const RefCountedThreadSafePolicy&) = delete;
  RefCountedThreadSafePolicy& operator=(const RefCountedThreadSafePolicy&) = delete;

  int32_t ReferenceCount() const { return __atomic_load_n(&count_, __ATOMIC_SEQ_CST); }
  // A mutex that derived classes may use; this class never locks it.
  Mutex& ObjectMutex() { return *mutex_; }

 private:
  friend void AddReference(RefCountedThreadSafePolicy* object);
  friend void ReleaseReference(RefCountedThreadSafePolicy* object);

  volatile int32_t count_;
  std::unique_ptr<Mutex> mutex_;
};

// Adds one reference to object, which must not be null.
void AddReference(RefCountedThreadSafePolicy* object);
// Drops one reference; when that brings the count to 0 the object is
// deleted through its virtual destructor. A null pointer does nothing.
void ReleaseReference(RefCountedThreadSafePolicy* object);

}  // namespace zorv::qor::osdep
