// MallocBuffer: a byte buffer from the C allocator with its length, owned by
// one object and released with free. Buffers that cross into C interfaces
// (envelopes, containers, file data) travel in it so that every path, the
// exceptional ones included, releases them. Not thread-safe; move-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace ws::runtime::sysAdmin {

class MallocBuffer {
 public:
  MallocBuffer() noexcept = default;
  // Takes ownership of data (from malloc) holding length bytes.
  MallocBuffer(std::uint8_t* data, std::size_t length) noexcept : data_(data), length_(length) {}
  // A fresh buffer of size bytes (at least one byte is allocated). Raises
  // std::bad_alloc.
  static MallocBuffer Allocate(std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (p == nullptr) throw std::bad_alloc();
    return MallocBuffer(p, size);
  }
  MallocBuffer(MallocBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), length_(std::exchange(other.length_, 0)) {}
  MallocBuffer& operator=(MallocBuffer&& other) noexcept {
    MallocBuffer(std::move(other)).Swap(*this);
    return *this;
  }
  MallocBuffer(const MallocBuffer&) = delete;
  MallocBuffer& operator=(const MallocBuffer&) = delete;
  ~MallocBuffer() { std::free(data_); }

  std::uint8_t* Data() noexcept { return data_; }
  const std::uint8_t* Data() const noexcept { return data_; }
  std::size_t Length() const noexcept { return length_; }
  bool IsEmpty() const noexcept { return length_ == 0; }
  // Shortens the used length (the allocation stays as it is).
  void SetLength(std::size_t length) noexcept { length_ = length; }
  // Gives the allocation's room beyond Length() back to the allocator when
  // it can (the bytes up to Length() stay; nothing changes if it cannot).
  void ShrinkToLength() noexcept {
    if (data_ == nullptr) return;
    if (void* p = std::realloc(data_, length_ == 0 ? 1 : length_))
      data_ = static_cast<std::uint8_t*>(p);
  }
  // Makes the allocation size bytes long (at least one byte is allocated)
  // and the length size; the bytes up to the smaller of the two lengths stay.
  // The data may move. Raises std::bad_alloc, the buffer unchanged, when
  // memory runs out.
  void Resize(std::size_t size) {
    void* p = std::realloc(data_, size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(p);
    length_ = size;
  }
  // Frees the buffer now; the object becomes empty.
  void Reset() noexcept { MallocBuffer().Swap(*this); }
  // Gives the buffer up to the caller, who must free it.
  std::uint8_t* Release() noexcept {
    length_ = 0;
    return std::exchange(data_, nullptr);
  }
  void Swap(MallocBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(length_, other.length_);
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t length_ = 0;
};

}  // namespace ws::runtime::sysAdmin
