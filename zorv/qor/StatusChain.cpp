#include "zorv/qor/StatusChain.h"

#include <cstdlib>
#include <new>

namespace zorv::qor {

StatusChain::~StatusChain() {
  ReleaseEntries();
  ReleaseDescription();
}

void StatusChain::Clear() noexcept {
  ReleaseEntries();
  code = 0;
  ReleaseDescription();
}

void StatusChain::FreeWideString(WideString* text) noexcept {
  if (text == nullptr) return;
  text->~WideString();
  std::free(text);
}

WideString* StatusChain::NewWideString(const WideString& text) {
  void* block = std::malloc(sizeof(WideString));
  if (block == nullptr) throw std::bad_alloc();
  try {
    return ::new (block) WideString(text);
  } catch (...) {
    std::free(block);
    throw;
  }
}

void StatusChain::ReleaseDescription() noexcept {
  FreeWideString(description);
  description = nullptr;
}

void StatusChain::ReleaseEntries() noexcept {
  if (entries == nullptr) return;
  for (StatusEntry& entry : *entries) {
    FreeWideString(entry.description);
    entry.description = nullptr;
  }
  // StatusEntry is trivially destructible: this frees the element storage.
  entries->~Vector();
  std::free(entries);
  entries = nullptr;
}

void StatusChain::SetDescription(const WideString& text) {
  WideString* copy = NewWideString(text);
  ReleaseDescription();
  description = copy;
}

void StatusChain::AddEntry(std::int32_t entryCode, const WideString& text) {
  bool created = false;
  if (entries == nullptr) {
    void* block = std::malloc(sizeof(Vector<StatusEntry>));
    if (block == nullptr) throw std::bad_alloc();
    entries = ::new (block) Vector<StatusEntry>();
    created = true;
  }
  WideString* copy = nullptr;
  try {
    copy = NewWideString(text);
    entries->PushBack(StatusEntry{entryCode, copy});
  } catch (...) {
    FreeWideString(copy);
    if (created) {
      entries->~Vector();
      std::free(entries);
      entries = nullptr;
    }
    throw;
  }
}

}  // namespace zorv::qor
