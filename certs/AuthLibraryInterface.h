// The interfaces of the authentication library "zorvauth", which the service
// loads at start-up (see AuthBridge.h) and reaches through its C entry point
// "GetInterface". This header is the whole contract between the two sides: the
// service calls the operations below only through their vtable slots, so the
// order of the virtual functions in each class is fixed and must not change.
// Unused slots are held by Reserved* functions so that the used ones keep
// their positions; a library implements the named operations and may leave
// the reserved ones as they are.
//
// Reference counting: every interface and object starts with AddRef (slot 0)
// and Release (slot 1). A pointer described as "lent" carries no reference
// for the caller: a caller that keeps it calls AddRef itself and Release when
// done, and a library that hands out a fresh object gives it a count of 0 so
// that the caller's AddRef/Release pair destroys it. A pointer described as
// "owned" carries one reference that the caller must Release.
//
// None of these classes has a virtual destructor (it would take vtable slots);
// objects are destroyed by their library when Release drops the last count.
// Thread safety of the objects is the library's business; the service calls
// them from several request threads at once.
#pragma once

#include <cstdint>

#include "zorv/qor/StatusChain.h"
#include "zorv/qor/StringBase.h"

namespace ws::runtime::sysAdmin {

// Versions understood by GetInterface.
constexpr std::uint32_t kAuthAccessInterfaceVersion = 1238;  // AuthAccessInterface
constexpr std::uint32_t kAuthObjectFactoryVersion = 1239;    // AuthObjectFactory
// Optional: a library that does not offer it returns null, and its data is
// imported with AuthDataManager::ImportData instead.
constexpr std::uint32_t kAuthImportStagingVersion = 1240;  // AuthImportStaging

// Status code of StageImportData when the library refuses the data itself (a
// users object without a valid user, or without the required user), as
// opposed to failing to stage it.
constexpr std::int32_t kAuthDataRefused = static_cast<std::int32_t>(0x80070057u);

// Name and type of the library's C entry point. It returns the interface of
// the given version, lent (see above), or null when the version is not
// offered. The result is an AuthAccessInterface* for 1238 and an
// AuthObjectFactory* for 1239.
constexpr const char kAuthGetInterfaceSymbol[] = "GetInterface";
extern "C" {
typedef void* (*AuthGetInterfaceFunction)(std::uint32_t version);
}

// Slots 0 and 1 of every table.
class AuthRefCounted {
 public:
  virtual std::uint32_t AddRef() = 0;   // slot 0: returns the new count
  virtual std::uint32_t Release() = 0;  // slot 1: returns the new count; 0 destroyed the object

 protected:
  ~AuthRefCounted() = default;
};

// One reference on an object of the library (or none), released at the end
// of its life. Copying adds a reference.
template <class T>
class AuthRef {
 public:
  AuthRef() noexcept = default;
  // Takes a reference of its own on object (null allowed).
  explicit AuthRef(T* object) noexcept : object_(object) {
    if (object_ != nullptr) object_->AddRef();
  }
  AuthRef(const AuthRef& other) noexcept : AuthRef(other.object_) {}
  AuthRef& operator=(const AuthRef& other) noexcept {
    AuthRef(other).Swap(*this);
    return *this;
  }
  ~AuthRef() {
    if (object_ != nullptr) object_->Release();
  }
  T* Get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  void Reset() noexcept { AuthRef().Swap(*this); }
  void Swap(AuthRef& other) noexcept {
    T* t = object_;
    object_ = other.object_;
    other.object_ = t;
  }

 private:
  T* object_ = nullptr;
};

// One block of the library's own data (users, groups or permissions). The
// bytes are opaque to the service; it stores them in the certificate bundle
// and hands them back to AuthObjectFactory on import.
class AuthDataObject : public AuthRefCounted {
 public:
  // slot 2. Writes the object's bytes at cursor, moves cursor past them and
  // returns their number. With cursor and end both null nothing is written and
  // the number that would be written is returned. Returns 0 on failure (also
  // when the bytes do not fit before end), leaving cursor unchanged. The
  // returned number always equals the distance the cursor moved.
  virtual std::uint64_t Serialize(std::uint8_t*& cursor, std::uint8_t* end) = 0;
  virtual void Reserved3() {}  // slot 3
  virtual void Reserved4() {}  // slot 4
  virtual void Reserved5() {}  // slot 5
  virtual void Reserved6() {}  // slot 6
  // slot 7. Non-zero when the object holds data worth importing.
  virtual int HasContent() = 0;

 protected:
  ~AuthDataObject() = default;
};

// One user's stored record.
class UserRecord : public AuthRefCounted {
 public:
  virtual void Reserved2() {}  // slot 2
  virtual void Reserved3() {}  // slot 3
  virtual void Reserved4() {}  // slot 4
  virtual void Reserved5() {}  // slot 5
  virtual void Reserved6() {}  // slot 6
  virtual void Reserved7() {}  // slot 7
  virtual void Reserved8() {}  // slot 8
  virtual void Reserved9() {}  // slot 9
  // slot 10. The stored password hash text, owned by the record and valid
  // while the caller holds its reference. A usable password's hash reads
  // "$1$<salt in standard Base64>$<rest>".
  virtual const zorv::qor::NarrowString* GetPasswordHash() = 0;

 protected:
  ~UserRecord() = default;
};

class UserDirectory : public AuthRefCounted {
 public:
  virtual void Reserved2() {}  // slot 2
  virtual void Reserved3() {}  // slot 3
  // slot 4. Looks a user up by name (NUL-terminated narrow text). Returns the
  // record, lent (the caller takes a reference while it reads it and drops it
  // afterwards), or null. A negative status code means the user cannot be
  // used, whether or not a record came back.
  virtual UserRecord* FindUser(const char* name, zorv::qor::StatusChain& status) = 0;

 protected:
  ~UserDirectory() = default;
};

class AuthDataManager : public AuthRefCounted {
 public:
  virtual void Reserved2() {}   // slot 2
  virtual void Reserved3() {}   // slot 3
  virtual void Reserved4() {}   // slot 4
  virtual void Reserved5() {}   // slot 5
  virtual void Reserved6() {}   // slot 6
  virtual void Reserved7() {}   // slot 7
  virtual void Reserved8() {}   // slot 8
  virtual void Reserved9() {}   // slot 9
  virtual void Reserved10() {}  // slot 10
  virtual void Reserved11() {}  // slot 11
  virtual void Reserved12() {}  // slot 12
  virtual void Reserved13() {}  // slot 13
  virtual void Reserved14() {}  // slot 14
  virtual void Reserved15() {}  // slot 15
  virtual void Reserved16() {}  // slot 16
  virtual void Reserved17() {}  // slot 17
  virtual void Reserved18() {}  // slot 18
  virtual void Reserved19() {}  // slot 19
  virtual void Reserved20() {}  // slot 20
  virtual void Reserved21() {}  // slot 21
  virtual void Reserved22() {}  // slot 22
  virtual void Reserved23() {}  // slot 23
  virtual void Reserved24() {}  // slot 24
  virtual void Reserved25() {}  // slot 25
  virtual void Reserved26() {}  // slot 26
  virtual void Reserved27() {}  // slot 27
  // slot 28. Exports the library's data as three objects (first: users,
  // second: groups, third: permissions), each owned by the caller (one
  // reference to Release). A negative status code means failure; any
  // non-null object written before the failure is still the caller's.
  virtual void ExportData(AuthDataObject** first, AuthDataObject** second, AuthDataObject** third,
                          zorv::qor::StatusChain& status) = 0;
  // slot 29. Applies the given objects (each may be null, then that part of
  // the data is left alone) to the library's data; the objects stay the
  // caller's. A negative status code means failure.
  virtual void ImportData(AuthDataObject* first, AuthDataObject* second, AuthDataObject* third,
                          zorv::qor::StatusChain& status) = 0;

 protected:
  ~AuthDataManager() = default;
};

// Version 1238.
class AuthAccessInterface : public AuthRefCounted {
 public:
  virtual void Reserved2() {}  // slot 2
  virtual void Reserved3() {}  // slot 3
  // slot 4. The user directory, lent; lives as long as this interface.
  virtual UserDirectory* GetUserDirectory() = 0;
  virtual void Reserved5() {}  // slot 5
  // slot 6. The data manager, lent; lives as long as this interface.
  virtual AuthDataManager* GetDataManager() = 0;

 protected:
  ~AuthAccessInterface() = default;
};

// Version 1239. Rebuilds data objects from the bytes their Serialize wrote.
// Each returns a new object, lent (count 0, see above), or null when the
// bytes in [begin, end) are not such an object. The three slots are not in
// first/second/third order: first is 11, third 13, second 15.
class AuthObjectFactory : public AuthRefCounted {
 public:
  virtual void Reserved2() {}   // slot 2
  virtual void Reserved3() {}   // slot 3
  virtual void Reserved4() {}   // slot 4
  virtual void Reserved5() {}   // slot 5
  virtual void Reserved6() {}   // slot 6
  virtual void Reserved7() {}   // slot 7
  virtual void Reserved8() {}   // slot 8
  virtual void Reserved9() {}   // slot 9
  virtual void Reserved10() {}  // slot 10
  virtual AuthDataObject* DeserializeFirst(const std::uint8_t* begin,
                                           const std::uint8_t* end) = 0;  // slot 11
  virtual void Reserved12() {}                                            // slot 12
  virtual AuthDataObject* DeserializeThird(const std::uint8_t* begin,
                                           const std::uint8_t* end) = 0;  // slot 13
  virtual void Reserved14() {}                                            // slot 14
  virtual AuthDataObject* DeserializeSecond(const std::uint8_t* begin,
                                            const std::uint8_t* end) = 0;  // slot 15

 protected:
  ~AuthObjectFactory() = default;
};

// The files one staged import replaces: each staged file is complete and
// flushed to disk beside its target, under a name that
// ws::runtime::sysAdmin::IsStagedFileName accepts (certs/FileSetCommit.h), so
// that the caller renames them over their targets in its own commit,
// together with its own files. Releasing the last reference removes the
// staged files, unless Keep was called.
class AuthStagedImport : public AuthRefCounted {
 public:
  virtual std::uint32_t GetFileCount() = 0;  // slot 2
  // slots 3 and 4: the absolute paths of file index (below GetFileCount),
  // valid while a reference is held; null for an index out of range.
  virtual const char* GetStagedPath(std::uint32_t index) = 0;
  virtual const char* GetTargetPath(std::uint32_t index) = 0;
  // slot 5: the staged files are the caller's now; release leaves them.
  virtual void Keep() = 0;

 protected:
  ~AuthStagedImport() = default;
};

// Version 1240. Importing the library's data as part of a caller's commit.
class AuthImportStaging : public AuthRefCounted {
 public:
  // slot 2. Checks the objects as ImportData does and stages the files they
  // would replace (a null object leaves its part alone). requiredUser (may
  // be null): the import is refused unless the users object (when given)
  // holds this user. Returns the staged files, owned (one reference), or
  // null with a negative status: kAuthDataRefused when the data was
  // refused, another code when staging failed; nothing has changed then.
  // Does nothing and returns null when status is already negative.
  virtual AuthStagedImport* StageImportData(AuthDataObject* first, AuthDataObject* second,
                                            AuthDataObject* third, const char* requiredUser,
                                            zorv::qor::StatusChain& status) = 0;
  // slot 3. Removes staged files whose writer is gone (see
  // zorv/qor/osdep/OrphanedFiles.h; this process's own ones only when
  // includeOwnProcess is non-zero, for a caller that knows none of its
  // imports is under way), after finishing an import of the library's own
  // that a crash interrupted. A caller's own commit records may list staged
  // files of the library, so it calls this only once it has rolled those
  // forward, under the lock of its records.
  virtual void RemoveOrphanedStagedFiles(int includeOwnProcess) = 0;

 protected:
  ~AuthImportStaging() = default;
};

}  // namespace ws::runtime::sysAdmin
