// The in-memory model behind IniText: sections, items, the name index and the
// string arena that holds everything read from a file. Internal to zorv_ini;
// one document per thread, like IniText itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "ini/IniText.h"
#include "zorv/qor/Ascii.h"

namespace zorv::ini::detail {

// A byte range; `data` need not be NUL-terminated.
struct Span {
  const char* data = nullptr;
  std::size_t size = 0;
};

// Removes white space at both ends.
Span Trim(Span text);
// The trimmed form of a NUL-terminated name; size 0 for null.
Span TrimName(const char* name);

// Hash and equality of the name-matching rule, for names already trimmed:
// equal length and equal bytes after ASCII upper-casing.
std::uint32_t HashName(Span name);
inline bool SameName(Span a, Span b) {
  return zorv::qor::EqualsNoCaseAscii({a.data, a.size}, {b.data, b.size});
}

// Bump allocator for NUL-terminated strings and the pool's blocks;
// everything is released at once.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Copies text and appends a NUL. Throws std::bad_alloc.
  char* Store(Span text) {
    char* copy = Allocate(text.size + 1);
    if (text.size != 0) std::memcpy(copy, text.data, text.size);
    copy[text.size] = '\0';
    return copy;
  }
  // Uninitialised room for size bytes. Throws std::bad_alloc.
  char* Allocate(std::size_t size) {
    if (size > left_) return AllocateSlow(size);
    char* result = next_;
    next_ += size;
    left_ -= size;
    return result;
  }
  // The same, aligned for any object. Throws std::bad_alloc.
  void* AllocateAligned(std::size_t size);
  void Clear();

 private:
  char* AllocateSlow(std::size_t size);

  std::vector<std::unique_ptr<char[]>> chunks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
  std::size_t chunkSize_ = 4096;
};

// Blocks of 32, 64, ... 4096 bytes for the document's sections and item
// arrays, carved from the arena. A released block waits on a free list for
// the next request of its size, so removing and adding sections again does
// not make the arena grow; everything goes with the arena.
class BlockPool {
 public:
  static constexpr std::size_t kLargest = 4096;

  explicit BlockPool(Arena& arena) : arena_(arena) {}
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // The usable size of the block Allocate(size) returns (size <= kLargest).
  static std::size_t BlockSize(std::size_t size) { return std::size_t{32} << ClassOf(size); }
  // A block of BlockSize(size) bytes. Throws std::bad_alloc.
  void* Allocate(std::size_t size) {
    const unsigned k = ClassOf(size);
    if (FreeBlock* block = free_[k]) {
      free_[k] = block->next;
      return block;
    }
    return arena_.AllocateAligned(std::size_t{32} << k);
  }
  // Returns a block of Allocate(size) for reuse.
  void Release(void* block, std::size_t size) {
    const unsigned k = ClassOf(size);
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = free_[k];
    free_[k] = freed;
  }
  // Forgets every block; for when the arena is cleared.
  void Clear() {
    for (FreeBlock*& head : free_) head = nullptr;
  }

 private:
  struct FreeBlock {
    FreeBlock* next;
  };
  static unsigned ClassOf(std::size_t size) {
    unsigned k = 0;
    while ((std::size_t{32} << k) < size) ++k;
    return k;
  }

  Arena& arena_;
  FreeBlock* free_[8] = {};
};

// Open-addressing hash set of small integer handles (never 0), keyed by the
// name-matching rule. The caller supplies the name of a handle on lookup.
class NameIndex {
 public:
  // Makes room for `count` entries; the only operation that allocates.
  void Reserve(std::size_t count);
  std::size_t Size() const { return used_; }

  template <class NameOf>
  std::uintptr_t Find(std::uint32_t hash, Span name, const NameOf& nameOf) const {
    if (slots_.empty()) return 0;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.handle == 0) return 0;
      if (slot.hash == hash && SameName(nameOf(slot.handle), name)) return slot.handle;
    }
  }
  // Requires a prior Reserve for the new size.
  void Insert(std::uint32_t hash, std::uintptr_t handle);
  void Erase(std::uint32_t hash, std::uintptr_t handle);
  void Clear();

 private:
  struct Slot {
    std::uintptr_t handle;
    std::uint32_t hash;
  };
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

struct Item {
  char* name;
  char* value;
  std::size_t nameSize;
  std::size_t valueSize;
  std::uint32_t line;  // 0: no origin line
  IniQuote quote;
  bool nameOwned;  // malloc'ed rather than in the arena
  bool valueOwned;
};

// A section's items in document order: an array from the document's block
// pool, from the heap once it outgrows the pool's largest block.
class ItemList {
 public:
  ItemList() = default;
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() {
    if (OnHeap()) ::operator delete(data_);
  }

  Item* begin() { return data_; }
  Item* end() { return data_ + size_; }
  const Item* begin() const { return data_; }
  const Item* end() const { return data_ + size_; }
  std::size_t size() const { return size_; }
  Item& operator[](std::size_t i) { return data_[i]; }
  const Item& operator[](std::size_t i) const { return data_[i]; }
  // Keeps the first n items (n <= size()).
  void Shrink(std::size_t n) { size_ = n; }
  // Appends a copy of item. Throws std::bad_alloc with the list unchanged.
  void PushBack(BlockPool& pool, const Item& item) {
    if (size_ == capacity_) Grow(pool);
    data_[size_++] = item;
  }
  // Gives the array back (to the pool or the heap); the list is empty after.
  void Release(BlockPool& pool);

 private:
  static constexpr std::size_t kPooledMax = BlockPool::kLargest / sizeof(Item);
  bool OnHeap() const { return capacity_ > kPooledMax; }
  void Grow(BlockPool& pool);

  Item* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Removed items stay in `items` as holes (name == nullptr) until more than
// half of the list is holes or a caller needs positions (ItemNameAt), so
// that removing many items one by one costs no more than adding them.
// Sections live in the document's block pool (IniText::AppendSection).
struct Section {
  char* name = nullptr;
  std::size_t nameSize = 0;
  bool nameOwned = false;
  std::uint32_t line = 0;  // 0: no origin line
  std::uint32_t hash = 0;
  bool mayMerge = false;     // holds an item tagged " Line" with number 1
  std::size_t position = 0;  // index in IniText::sections
  ItemList items;            // holes included
  std::size_t holes = 0;
  std::unique_ptr<NameIndex> itemIndex;  // built once a section grows large
  bool indexSkippedDuplicate = false;    // a later item of an indexed name exists

  Section() = default;
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;
  ~Section();

  Span Name() const { return Span{name, nameSize}; }
  std::size_t ItemCount() const { return items.size() - holes; }
  // Position in `items` of the first item of that (trimmed) name, or npos.
  std::size_t FindItem(Span itemName) {
    const std::size_t count = items.size();
    if (count > kItemIndexThreshold) return FindIndexed(itemName);
    for (std::size_t i = 0; i < count; ++i) {
      const Item& item = items[i];
      if (item.name != nullptr && SameName(Span{item.name, item.nameSize}, itemName)) return i;
    }
    return npos;
  }
  // Appends an item; strings are adopted as they are, the list grows from
  // pool. Throws std::bad_alloc with the section unchanged.
  void AppendItem(BlockPool& pool, const Item& item);
  // Removes the item at pos and releases its strings; may compact.
  void EraseItem(std::size_t pos);
  // Drops the holes, so positions are document positions again. Never
  // allocates.
  void Compact();
  // Replaces every item at once (after a merge); drops the index.
  void ItemsChanged() { itemIndex.reset(); }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  // Sections with more items than this get a hash index for item lookups.
  static constexpr std::size_t kItemIndexThreshold = 12;
  std::size_t FindIndexed(Span itemName);
};

// Releases the strings an item owns.
void FreeItemStrings(Item& item);
// A malloc'ed NUL-terminated copy. Throws std::bad_alloc.
char* HeapCopy(Span text);

}  // namespace zorv::ini::detail

namespace zorv::ini {

struct IniText {
  // Owned, in document order. A removed section leaves a hole (nullptr)
  // until more than half are holes or positions are asked for; const lookups
  // by position compact, hence mutable.
  mutable std::vector<detail::Section*> sections;
  mutable std::size_t sectionHoles = 0;
  detail::NameIndex sectionIndex;
  mutable detail::Section* cache = nullptr;  // most recently found section
  unsigned readOptions = kIniReadDefault;
  int lineWidth = 80;
  int breakCharacter = 0;
  unsigned writeFlags = kIniWriteDefault;
  std::unique_ptr<char[]> textBuffer;
  std::size_t textCapacity = 0;
  detail::Arena arena;
  detail::BlockPool pool{arena};  // sections and their item lists

  IniText();
  IniText(const IniText&) = delete;
  IniText& operator=(const IniText&) = delete;
  ~IniText();

  detail::Section* Find(detail::Span trimmedName) const;
  // The same for a name whose HashName is known.
  detail::Section* Find(detail::Span trimmedName, std::uint32_t hash) const;
  // Appends a new section (the name must not exist yet). The name is copied
  // into the arena or, with `owned`, onto the heap. Throws std::bad_alloc
  // with the document unchanged.
  detail::Section* AppendSection(detail::Span trimmedName, std::uint32_t line, bool owned) {
    return AppendSection(trimmedName, detail::HashName(trimmedName), line, owned);
  }
  detail::Section* AppendSection(detail::Span trimmedName, std::uint32_t hash, std::uint32_t line,
                                 bool owned);
  void RemoveSection(detail::Section* section);
  // Destroys a section that is no longer listed and gives its blocks back.
  void DestroySection(detail::Section* section);
  void CompactSections() const;
  std::size_t SectionCount() const { return sections.size() - sectionHoles; }
  // The first section in document order, or nullptr.
  detail::Section* FirstSection() const;
  void Clear();
};

}  // namespace zorv::ini
