/*
 * Keeps an INI document in memory that is mostly released in bulk: strings and blocks are carved
 * from the arena, sections and smaller item arrays from the block pool on top of it, and only
 * strings flagged as owned are freed one by one. Sections are found through a hash index of their
 * addresses, items by a scan or, in large sections, an index of positions. Removal leaves holes,
 * squeezed out once they outnumber the live entries. Appending does its allocations first, so a
 * failure leaves the contents as they were.
 */
#include "ini/IniDocument.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zorv::ini::detail {

namespace {

// Room for one more element with geometric growth (reserve(size + 1) alone
// would reallocate on every call).
template <class Vector>
void ReserveOneMore(Vector& v) {
  // Capacity goes 0, 8, 16, 32 and so on; the append that follows then cannot throw.
  if (v.size() == v.capacity()) v.reserve(v.capacity() < 8 ? 8 : v.capacity() * 2);
}

constexpr std::size_t kMaxChunk = 1u << 20;

}  // namespace

Span Trim(Span text) {
  const std::string_view trimmed = zorv::qor::TrimAscii({text.data, text.size});
  return Span{trimmed.data(), trimmed.size()};
}

Span TrimName(const char* name) {
  if (name == nullptr) return Span{};
  return Trim(Span{name, std::strlen(name)});
}

// Letters are upper-cased before hashing, so names that SameName treats as equal get equal hashes.
std::uint32_t HashName(Span name) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < name.size; ++i) {
    hash = (hash ^ static_cast<unsigned char>(zorv::qor::ToUpperAscii(name.data[i]))) * 16777619u;
  }
  // The index masks off all but the low bits, so the high bits are folded into them.
  return hash ^ (hash >> 15);
}

// Reached when the current chunk has too little room. chunkSize_ is the size of the next chunk: at
// 4096, a request of 1024 bytes gets its own chunk, while one of 1000 starts a new shared chunk
// and gives up the rest of the old one.
char* Arena::AllocateSlow(std::size_t size) {
  if (size >= chunkSize_ / 4) {
    // Large strings get a chunk of their own so the current one keeps going.
    ReserveOneMore(chunks_);
    // The room reserved above keeps emplace_back from throwing, which would leak the new array.
    chunks_.emplace_back(new char[size]);
    return chunks_.back().get();
  }
  ReserveOneMore(chunks_);
  chunks_.emplace_back(new char[chunkSize_]);
  next_ = chunks_.back().get();
  left_ = chunkSize_;
  if (chunkSize_ < kMaxChunk) chunkSize_ *= 2;
  char* result = next_;
  next_ += size;
  left_ -= size;
  return result;
}

void* Arena::AllocateAligned(std::size_t size) {
  // Chunks start aligned (operator new[]), so aligning the offset is enough.
  constexpr std::size_t kAlign = alignof(std::max_align_t);
  // With an alignment of 16 and next_ 4 bytes past a boundary, skip is 12.
  const std::size_t skip = (kAlign - reinterpret_cast<std::uintptr_t>(next_) % kAlign) % kAlign;
  if (skip + size <= left_) {
    next_ += skip;
    left_ -= skip;
    return Allocate(size);
  }
  // A fresh chunk, or one of its own.
  return AllocateSlow(size);
}

void Arena::Clear() {
  chunks_.clear();
  chunks_.shrink_to_fit();
  next_ = nullptr;
  left_ = 0;
  chunkSize_ = 4096;
}

// Keeps the table at most half full, so a probe always meets an empty slot and ends. The capacity
// stays a power of two for the mask: 9 entries need 18 slots, so 16 grows to 32.
void NameIndex::Reserve(std::size_t count) {
  if (count * 2 <= slots_.size()) return;
  std::size_t capacity = slots_.empty() ? 16 : slots_.size();
  while (capacity < count * 2) capacity *= 2;
  std::vector<Slot> fresh(capacity, Slot{0, 0});
  const std::size_t mask = capacity - 1;
  for (const Slot& slot : slots_) {
    if (slot.handle == 0) continue;
    std::size_t i = slot.hash & mask;
    while (fresh[i].handle != 0) i = (i + 1) & mask;
    fresh[i] = slot;
  }
  slots_.swap(fresh);
}

void NameIndex::Insert(std::uint32_t hash, std::uintptr_t handle) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].handle != 0) i = (i + 1) & mask;
  slots_[i] = Slot{handle, hash};
  ++used_;
}

// Matches the handle rather than the name, so no name lookup is needed; an absent handle is
// ignored.
void NameIndex::Erase(std::uint32_t hash, std::uintptr_t handle) {
  if (slots_.empty()) return;
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].handle != handle) {
    if (slots_[i].handle == 0) return;
    i = (i + 1) & mask;
  }
  // Backward-shift deletion keeps every probe chain unbroken without tombstones.
  std::size_t hole = i;
  for (std::size_t j = (i + 1) & mask; slots_[j].handle != 0; j = (j + 1) & mask) {
    const std::size_t home = slots_[j].hash & mask;
    // An entry may fill the hole unless its home lies after the hole and up to j, going round the
    // table. With hole 5 and j 7, home 5 moves and home 6 stays; with hole 15 and j 1 in 16 slots,
    // home 15 moves and home 0 stays.
    const bool movable = (hole <= j) ? (home <= hole || home > j) : (home <= hole && home > j);
    if (movable) {
      slots_[hole] = slots_[j];
      hole = j;
    }
  }
  slots_[hole] = Slot{0, 0};
  --used_;
}

void NameIndex::Clear() {
  slots_.clear();
  slots_.shrink_to_fit();
  used_ = 0;
}

// Clearing the flags makes a second call harmless; arena strings are left alone.
void FreeItemStrings(Item& item) {
  if (item.nameOwned) std::free(item.name);
  if (item.valueOwned) std::free(item.value);
  item.nameOwned = false;
  item.valueOwned = false;
}

char* HeapCopy(Span text) {
  auto* copy = static_cast<char*>(std::malloc(text.size + 1));
  if (copy == nullptr) throw std::bad_alloc();
  if (text.size != 0) std::memcpy(copy, text.data, text.size);
  copy[text.size] = '\0';
  return copy;
}

// Uses the whole block the pool hands out. With a 40-byte Item, 4 items need 160 bytes, the block
// has 256, and the capacity becomes 6.
void ItemList::Grow(BlockPool& pool) {
  const std::size_t wanted = capacity_ == 0 ? 4 : capacity_ * 2;
  Item* fresh;
  std::size_t capacity;
  if (wanted <= kPooledMax) {
    const std::size_t bytes = BlockPool::BlockSize(wanted * sizeof(Item));
    fresh = static_cast<Item*>(pool.Allocate(bytes));
    capacity = bytes / sizeof(Item);
  } else {
    capacity = wanted;
    fresh = static_cast<Item*>(::operator new(capacity * sizeof(Item)));
  }
  // Release resets size_, so it is kept here and restored afterwards.
  const std::size_t size = size_;
  if (size != 0) std::memcpy(static_cast<void*>(fresh), data_, size * sizeof(Item));
  Release(pool);
  data_ = fresh;
  size_ = size;
  capacity_ = capacity;
}

// Frees the array only, not the items' strings. A capacity of 6 gives 240 bytes, which falls into
// the same 256-byte class the block came from.
void ItemList::Release(BlockPool& pool) {
  if (OnHeap()) {
    ::operator delete(data_);
  } else if (data_ != nullptr) {
    pool.Release(data_, capacity_ * sizeof(Item));
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

Section::~Section() {
  for (Item& item : items) FreeItemStrings(item);
  if (nameOwned) std::free(name);
}

// A handle is the position plus 1, because 0 marks an empty slot. The index is built on the first
// lookup and installed only when complete, so a failed allocation leaves no partial one.
std::size_t Section::FindIndexed(Span itemName) {
  const std::size_t count = items.size();
  auto nameOf = [this](std::uintptr_t handle) {
    const Item& item = items[handle - 1];
    return Span{item.name, item.nameSize};
  };
  if (!itemIndex) {
    auto fresh = std::make_unique<NameIndex>();
    fresh->Reserve(count + 1);
    bool skipped = false;
    for (std::size_t i = 0; i < count; ++i) {
      if (items[i].name == nullptr) continue;
      const Span itemSpan{items[i].name, items[i].nameSize};
      const std::uint32_t itemHash = HashName(itemSpan);
      // A merge can leave two items of one name; the first one is found.
      if (fresh->Find(itemHash, itemSpan, nameOf) == 0) {
        fresh->Insert(itemHash, i + 1);
      } else {
        skipped = true;
      }
    }
    itemIndex = std::move(fresh);
    indexSkippedDuplicate = skipped;
  }
  const std::uintptr_t handle = itemIndex->Find(HashName(itemName), itemName, nameOf);
  return handle == 0 ? npos : handle - 1;
}

// Both steps that can throw come before the insert. The new size equals the new item's position
// plus 1, its handle.
void Section::AppendItem(BlockPool& pool, const Item& item) {
  if (itemIndex) itemIndex->Reserve(itemIndex->Size() + 1);
  items.PushBack(pool, item);
  if (itemIndex) {
    itemIndex->Insert(HashName(Span{item.name, item.nameSize}), items.size());
  }
}

// pos must hold a live item, or holes would be counted wrongly. The name is hashed before its
// string is freed, and positions kept by a caller may be stale afterwards.
void Section::EraseItem(std::size_t pos) {
  Item& item = items[pos];
  if (itemIndex && !indexSkippedDuplicate) {
    itemIndex->Erase(HashName(Span{item.name, item.nameSize}), pos + 1);
  } else {
    // The next item of that name is not indexed yet.
    itemIndex.reset();
  }
  FreeItemStrings(item);
  item = Item{};
  ++holes;
  if (holes * 2 > items.size()) Compact();
}

// Keeps the document order. The index holds positions, which shift here, so it is dropped and
// rebuilt when next needed.
void Section::Compact() {
  if (holes == 0) return;
  items.Shrink(static_cast<std::size_t>(
      std::remove_if(items.begin(), items.end(), [](const Item& i) { return i.name == nullptr; }) -
      items.begin()));
  holes = 0;
  itemIndex.reset();
}

}  // namespace zorv::ini::detail

namespace zorv::ini {

using detail::Section;
using detail::Span;

IniText::IniText() : textBuffer(new char[256]), textCapacity(256) { textBuffer[0] = '\0'; }

// Sections were built in pool blocks, so only their destructors run here; the arena member frees
// the memory afterwards.
IniText::~IniText() {
  for (Section* section : sections) {
    if (section != nullptr) section->~Section();
  }
}

// Trying the cached section first saves hashing the name on repeated lookups.
Section* IniText::Find(Span trimmedName) const {
  if (trimmedName.size == 0) return nullptr;
  if (cache != nullptr && detail::SameName(cache->Name(), trimmedName)) return cache;
  return Find(trimmedName, detail::HashName(trimmedName));
}

Section* IniText::Find(Span trimmedName, std::uint32_t hash) const {
  if (trimmedName.size == 0) return nullptr;
  if (cache != nullptr && cache->hash == hash && detail::SameName(cache->Name(), trimmedName))
    return cache;
  auto nameOf = [](std::uintptr_t handle) {
    return reinterpret_cast<const Section*>(handle)->Name();
  };
  const std::uintptr_t handle = sectionIndex.Find(hash, trimmedName, nameOf);
  if (handle == 0) return nullptr;
  cache = reinterpret_cast<Section*>(handle);
  return cache;
}

// The index uses the section's address as its handle, which stays the same when positions are
// renumbered.
Section* IniText::AppendSection(Span trimmedName, std::uint32_t hash, std::uint32_t line,
                                bool owned) {
  sectionIndex.Reserve(sections.size() + 1);
  detail::ReserveOneMore(sections);
  char* name = owned ? detail::HeapCopy(trimmedName) : arena.Store(trimmedName);
  void* block;
  try {
    block = pool.Allocate(sizeof(Section));
  } catch (const std::bad_alloc&) {
    // An arena copy of the name needs no undoing; it goes with the arena.
    if (owned) std::free(name);
    throw;
  }
  // Nothing below allocates.
  auto* section = new (block) Section();
  section->name = name;
  section->nameOwned = owned;
  section->nameSize = trimmedName.size;
  section->line = line;
  section->hash = hash;
  section->position = sections.size();
  sections.push_back(section);
  sectionIndex.Insert(hash, reinterpret_cast<std::uintptr_t>(section));
  return section;
}

// The section must already be out of the list, the index and the cache. Its item array goes back
// to the pool first, which empties the list for the destructor; the section's own block goes last,
// as the pool writes its link into it.
void IniText::DestroySection(Section* section) {
  for (detail::Item& item : section->items) detail::FreeItemStrings(item);
  section->items.Release(pool);
  section->~Section();
  pool.Release(section, sizeof(Section));
}

void IniText::RemoveSection(Section* section) {
  // A section not listed at its recorded position is ignored.
  if (section->position >= sections.size() || sections[section->position] != section) return;
  sections[section->position] = nullptr;
  ++sectionHoles;
  sectionIndex.Erase(section->hash, reinterpret_cast<std::uintptr_t>(section));
  if (cache == section) cache = nullptr;
  DestroySection(section);
  if (sectionHoles * 2 > sections.size()) CompactSections();
}

// Works in place, as out never passes the element being read. The index needs no change because
// its handles are addresses.
void IniText::CompactSections() const {
  if (sectionHoles == 0) return;
  std::size_t out = 0;
  for (Section* section : sections) {
    if (section == nullptr) continue;
    section->position = out;
    sections[out++] = section;
  }
  sections.resize(out);
  sectionHoles = 0;
}

Section* IniText::FirstSection() const {
  for (Section* section : sections) {
    if (section != nullptr) return section;
  }
  return nullptr;
}

// Destructors run while the arena still holds the sections. Options and the text buffer are kept.
void IniText::Clear() {
  // The pool goes with the arena, so only what lives on the heap is freed.
  for (Section* section : sections) {
    if (section != nullptr) section->~Section();
  }
  sections.clear();
  sectionHoles = 0;
  sectionIndex.Clear();
  cache = nullptr;
  pool.Clear();
  arena.Clear();
}

}  // namespace zorv::ini
