// Vector: the foundation's growable array of T. Layout: three pointers
// (begin, end, capacity end) over one block from the C allocator (malloc and
// free only, never new/delete), so element storage can be handed across the
// host-module boundary and released with free. When full it grows to
// 2 x capacity + 1 elements; a block whose byte size would exceed 0xFFFFFFFF
// raises exception::OutOfRange, and a failing allocation raises
// std::bad_alloc, both leaving the vector unchanged. Sizes are unsigned
// 32-bit. No locking: one writer at a time.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

#include "zorv/qor/NumericCast.h"
#include "zorv/qor/SafeInteger.h"

namespace zorv::qor {

template <typename T>
class Vector {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  Vector() noexcept = default;
  // count value-initialised elements; capacity = count.
  explicit Vector(std::uint32_t count) {
    Vector built;
    built.Resize(count);
    Swap(built);
  }
  Vector(std::initializer_list<T> items) {
    Vector built;
    built.Reserve(NumericCast<std::uint32_t>(items.size()));
    for (const T& item : items) built.PushBack(item);
    Swap(built);
  }
  // Deep copy; capacity = other's size.
  Vector(const Vector& other) {
    Vector built;
    built.Reserve(other.Size());
    for (const T& item : other) built.PushBack(item);
    Swap(built);
  }
  Vector(Vector&& other) noexcept { Swap(other); }
  Vector& operator=(const Vector& other) {
    if (this != &other) {
      Vector copy(other);
      Swap(copy);
    }
    return *this;
  }
  Vector& operator=(Vector&& other) noexcept {
    if (this != &other) {
      Vector empty;
      Swap(other);
      other.Swap(empty);
    }
    return *this;
  }
  ~Vector() {
    Clear();
    std::free(begin_);
  }

  std::uint32_t Size() const { return static_cast<std::uint32_t>(end_ - begin_); }
  std::uint32_t Capacity() const { return static_cast<std::uint32_t>(capacityEnd_ - begin_); }
  bool IsEmpty() const { return begin_ == end_; }

  T& operator[](std::uint32_t i) { return begin_[i]; }
  const T& operator[](std::uint32_t i) const { return begin_[i]; }
  T& Front() { return *begin_; }
  const T& Front() const { return *begin_; }
  T& Back() { return end_[-1]; }
  const T& Back() const { return end_[-1]; }

  T* Begin() { return begin_; }
  T* End() { return end_; }
  const T* Begin() const { return begin_; }
  const T* End() const { return end_; }
  T* begin() { return begin_; }
  T* end() { return end_; }
  const T* begin() const { return begin_; }
  const T* end() const { return end_; }

  // Appends a copy (or the moved value); grows to 2 x capacity + 1 when full.
  void PushBack(const T& value) { EmplaceBack(value); }
  void PushBack(T&& value) { EmplaceBack(std::move(value)); }
  template <typename... Args>
  T& EmplaceBack(Args&&... args) {
    if (end_ == capacityEnd_) {
      // Build first, so an argument referring into this vector stays valid.
      T item(std::forward<Args>(args)...);
      Reallocate(SafeAdd(SafeMultiply(Capacity(), 2), 1));
      ::new (static_cast<void*>(end_)) T(std::move(item));
    } else {
      ::new (static_cast<void*>(end_)) T(std::forward<Args>(args)...);
    }
    ++end_;
    return end_[-1];
  }
  // Removes the last element; the vector must not be empty.
  void PopBack() {
    --end_;
    end_->~T();
  }
  // Removes the element at index (must be < Size()); later elements move down.
  void Erase(std::uint32_t index) {
    for (T* p = begin_ + index; p + 1 < end_; ++p) *p = std::move(p[1]);
    PopBack();
  }
  // Inserts value before index (index <= Size()).
  void Insert(std::uint32_t index, T value) {
    EmplaceBack(std::move(value));
    for (T* p = end_ - 1; p > begin_ + index; --p) std::swap(*p, p[-1]);
  }
  // Destroys all elements; the capacity stays.
  void Clear() {
    while (end_ != begin_) PopBack();
  }
  // Makes the capacity at least n (exactly n when it grows).
  void Reserve(std::uint32_t n) {
    if (n > Capacity()) Reallocate(n);
  }
  // n < Size(): destroys the tail; n > Size(): appends value-initialised
  // elements (capacity exactly n when it has to grow).
  void Resize(std::uint32_t n) {
    while (Size() > n) PopBack();
    Reserve(n);
    while (Size() < n) {
      ::new (static_cast<void*>(end_)) T();
      ++end_;
    }
  }
  // Releases unused capacity.
  void ShrinkToFit() {
    if (capacityEnd_ != end_) Reallocate(Size());
  }
  void Swap(Vector& other) noexcept {
    std::swap(begin_, other.begin_);
    std::swap(end_, other.end_);
    std::swap(capacityEnd_, other.capacityEnd_);
  }

 private:
  void Reallocate(std::uint32_t capacity) {
    std::uint32_t bytes = SafeMultiply(capacity, sizeof(T));
    T* block = static_cast<T*>(std::malloc(bytes == 0 ? 1 : bytes));
    if (block == nullptr) throw std::bad_alloc();
    std::uint32_t size = Size();
    // Elements move when that cannot throw, otherwise they are copied; a
    // failing copy leaves the vector as it was.
    std::uint32_t built = 0;
    try {
      for (; built < size; ++built) {
        ::new (static_cast<void*>(block + built)) T(std::move_if_noexcept(begin_[built]));
      }
    } catch (...) {
      for (std::uint32_t i = 0; i < built; ++i) block[i].~T();
      std::free(block);
      throw;
    }
    for (std::uint32_t i = 0; i < size; ++i) begin_[i].~T();
    std::free(begin_);
    begin_ = block;
    end_ = block + size;
    capacityEnd_ = block + capacity;
  }

  T* begin_ = nullptr;
  T* end_ = nullptr;
  T* capacityEnd_ = nullptr;
};

}  // namespace zorv::qor
