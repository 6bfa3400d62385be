// StatusChain: the status object passed by reference across the host-module
// boundary. code < 0 means failure. The chain owns its optional description
// and its optional vector of further entries; both come from the C allocator
// (object memory by malloc, released by running the destructor and then
// free), because the host module creates them. Owned by one thread.
//
// Conventions for functions taking a StatusChain&: return at once when code is
// already negative; on failure store a negative code and release the
// description. Callers look only at the sign of code.
#pragma once

#include <cstdint>

#include "zorv/qor/StringBase.h"
#include "zorv/qor/Vector.h"

namespace zorv::qor {

struct StatusEntry {
  std::int32_t code = 0;
  WideString* description = nullptr;  // owned, C allocator, may be null
};

class StatusChain {
 public:
  // code 0, no attachments.
  StatusChain() noexcept = default;
  // code = the given value (e.g. the generic failure 0x80004005), no attachments.
  explicit StatusChain(std::int32_t initialCode) noexcept : code(initialCode) {}
  StatusChain(const StatusChain&) = delete;
  StatusChain& operator=(const StatusChain&) = delete;
  // Releases the entries, then the description. Never raises.
  ~StatusChain();

  // Releases the entries (each entry's description, the element storage, the
  // vector object), sets code to 0, then releases the description. Both
  // pointers end null. Never raises.
  void Clear() noexcept;
  // code < 0.
  bool Failed() const noexcept { return code < 0; }

  // Releases the description only (what a failing step does after storing
  // its negative code).
  void ReleaseDescription() noexcept;
  // For the host side: replaces the description with a C-allocated copy of
  // text. Raises std::bad_alloc; the chain is unchanged then.
  void SetDescription(const WideString& text);
  // For the host side: appends an entry (code, C-allocated copy of text),
  // creating the C-allocated entry vector on first use. Raises std::bad_alloc
  // or exception::OutOfRange; the chain is unchanged then.
  void AddEntry(std::int32_t entryCode, const WideString& text);

  // Releases a C-allocated WideString (destructor, then free); null is skipped.
  static void FreeWideString(WideString* text) noexcept;
  // Creates a C-allocated copy of text. Raises std::bad_alloc.
  static WideString* NewWideString(const WideString& text);

  std::int32_t code = 0;
  WideString* description = nullptr;       // owned, may be null
  Vector<StatusEntry>* entries = nullptr;  // owned, may be null

 private:
  void ReleaseEntries() noexcept;
};

}  // namespace zorv::qor
