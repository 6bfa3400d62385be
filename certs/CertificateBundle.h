// The certificate bundle: the server's key and certificate files plus,
// optionally, the three data objects of the authentication library, with its
// serialized form (the payload) and the compressed container around it.
//
// Payload, little-endian, unaligned:
//   version u16 | count u32 | count x file entry | up to three object blocks
//   file entry:   name (u32 N + N bytes UTF-8) | modified: fraction u64,
//                 seconds s64 | D u32 | D bytes
//   object block: L u64 | L bytes (first, second, third object in turn)
// Container: B u32 (room decompression needs) | zlib stream of the payload.
//
// A bundle owns its files' buffers and one reference on each data object. A
// bundle is used by one thread; the functions below keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "certs/AuthLibraryInterface.h"
#include "certs/MallocBuffer.h"
#include "zorv/qor/Exception.h"
#include "zorv/qor/StringBase.h"
#include "zorv/qor/Timestamp.h"

namespace ws::runtime::sysAdmin {

constexpr std::uint16_t kBundleVersion = 256;
// Largest decompression room a container may ask for (10 MiB).
constexpr std::uint32_t kMaxContainerRoom = 10485760;
// Most files one bundle may hold: a reader refuses a bundle stating more
// (DeserializationError), a writer does not write one (BufferOverflow).
constexpr std::uint32_t kMaxBundleFiles = 4096;

// A container asked for more decompression room than kMaxContainerRoom.
class BadUncompressSize : public zorv::qor::exception::Exception {
 public:
  const char* what() const noexcept override { return "Bad uncompress size"; }
};

// zlib refused to compress or decompress; also raised when the
// authentication library cannot rebuild or serialize a data object.
class BundleFormatError : public zorv::qor::exception::Exception {
 public:
  explicit BundleFormatError(const char* text) noexcept : text_(text) {}
  const char* what() const noexcept override { return text_; }

 private:
  const char* text_;
};

// One reference on an AuthDataObject (or none). Copying adds a reference.
using AuthDataRef = AuthRef<AuthDataObject>;

// The content of one bundle file: either a buffer of its own or a range of a
// larger buffer that several files share (a bundle read from a container
// keeps its files inside the decompressed payload instead of copying each
// one out). The storage lives as long as the last file that uses it. Empty
// content has no buffer (Data() is null).
class BundleFileData {
 public:
  BundleFileData() noexcept = default;
  // Takes buffer over as the file's own storage.
  BundleFileData(MallocBuffer&& buffer);  // NOLINT: converting on purpose
  BundleFileData& operator=(MallocBuffer&& buffer);
  // length bytes at data, inside storage (not null when length > 0).
  BundleFileData(std::shared_ptr<MallocBuffer> storage, std::uint8_t* data,
                 std::size_t length) noexcept;

  std::uint8_t* Data() noexcept { return data_; }
  const std::uint8_t* Data() const noexcept { return data_; }
  std::size_t Length() const noexcept { return length_; }
  bool IsEmpty() const noexcept { return length_ == 0; }

 private:
  std::shared_ptr<MallocBuffer> storage_;
  std::uint8_t* data_ = nullptr;
  std::size_t length_ = 0;
};

// One file of the bundle. A new file has an empty name, the no-time value,
// no data and length 0.
struct BundleFile {
  BundleFile();
  zorv::qor::WideString name;     // file name without directory
  zorv::qor::Timestamp modified;  // the no-time value when unknown
  BundleFileData data;            // the whole content; empty (no buffer) when length 0
};

struct CertificateBundle {
  std::uint32_t version = kBundleVersion;
  std::vector<BundleFile> files;  // in the order they were added
  AuthDataRef first;
  AuthDataRef second;
  AuthDataRef third;

  // Drops every file and the three objects; the version stays.
  void Clear() noexcept;
};

// Bytes of one file entry of the payload: the serialized name, the time
// stamp, the data length and dataLength bytes.
std::uint64_t GetFileEntrySize(const zorv::qor::WideString& name, std::uint64_t dataLength);

// Most bytes WriteBundleContainer can make of a payload of payloadSize
// bytes (the 4-byte head and the compressor's worst case). Computed in 64
// bits; a value above 0xFFFFFFFF + 4 cannot be written.
std::uint64_t GetContainerBound(std::uint64_t payloadSize);

// Bytes of the payload: 6 + the file entries + 8 + L for each object
// present, where L is what the object's Serialize reports in measuring mode.
// Computed in 64 bits; a value above 0xFFFFFFFF cannot be written.
// Raises BundleFormatError when an object measures 0.
std::uint64_t GetSerializedSize(const CertificateBundle& bundle);

// Writes the payload of bundle into a new buffer of exactly
// GetSerializedSize bytes. Raises zorv::qor::exception::BufferOverflow when
// it would exceed 0xFFFFFFFF bytes or an object writes other than it
// measured, BundleFormatError when an object serializes to 0 bytes, the
// errors of WideString serialization for a name that cannot be encoded, and
// std::bad_alloc.
MallocBuffer SerializeBundlePayload(const CertificateBundle& bundle);

// Writes the container: B = S + S/4096 + S/16384 + 11 (the classic zlib
// bound) for a payload of S bytes, then the payload as a zlib stream at
// level 6 (written by libdeflate: a standard stream with zlib's header
// bytes, read by any inflater). The buffer's Length() is 4 + C. Raises what
// SerializeBundlePayload raises, and BundleFormatError when compression
// fails. The payload buffer is released before returning.
MallocBuffer WriteBundleContainer(const CertificateBundle& bundle);

// WriteBundleContainer for a buffer that goes on to be encrypted in place:
// the container starts at offset front of the buffer handed back
// (Length() = front + 4 + C) and the allocation has back more bytes after
// it. Each file's bytes are let go as soon as they are in the payload and
// the bundle is cleared on success. A payload of a mebibyte or more with
// files on both sides of its 43% mark is serialized and compressed in two
// pieces, one after the other, joined into one zlib stream (its bytes then
// differ from WriteBundleContainer's, the stated room and the payload it
// inflates to do not), so that the files, the payload and the compressed
// bytes are never all held at once. Raises what WriteBundleContainer
// raises; the bundle is then left in an unspecified state that the caller
// discards.
MallocBuffer WriteBundleContainerInto(CertificateBundle& bundle, std::size_t front,
                                      std::size_t back);

// Replaces the content of bundle with the payload in [data, data + length).
// Object blocks are rebuilt through factory (DeserializeFirst, then Second,
// then Third); a null factory refuses any object block. Raises
// zorv::qor::exception::DeserializationError for a payload shorter than a
// field, a count larger than the bytes left, a file entry or object block
// running past the end; the errors of WideString deserialization for a name
// that is not valid UTF-8; BundleFormatError when the factory returns null.
// Bytes after the third object block are ignored. On failure bundle is left
// in an unspecified state that the caller discards.
void DeserializeBundlePayload(const std::uint8_t* data, std::size_t length,
                              AuthObjectFactory* factory, CertificateBundle& bundle);

// Reads a container into bundle. Raises DeserializationError when shorter
// than 4 bytes, BadUncompressSize when B > kMaxContainerRoom (before any
// decompression), BundleFormatError when the zlib stream is damaged or
// inflates to more than B bytes, and whatever DeserializeBundlePayload
// raises for the decompressed bytes (never more than B of them). The files'
// data stay inside the decompressed payload (no copy is made), so peak
// memory is the container plus the decompressed bytes.
void ReadBundleContainer(const std::uint8_t* data, std::size_t length, AuthObjectFactory* factory,
                         CertificateBundle& bundle);

// The same, taking the container over: it is released as soon as its
// payload is decompressed, before the payload is read.
void ReadBundleContainer(MallocBuffer container, AuthObjectFactory* factory,
                         CertificateBundle& bundle);

// The same, with onFile (in bundle order) seeing each file as soon as it is
// read, before the object blocks after the files are read and checked. The
// outcome is that of the reader above (the same bundle, or an error of the
// same type); when it fails after onFile saw files, what onFile did with
// them must be undone by the caller. Whatever onFile raises ends the read
// and leaves the call.
void ReadBundleContainer(MallocBuffer container, AuthObjectFactory* factory,
                         CertificateBundle& bundle,
                         const std::function<void(const BundleFile&)>& onFile);

}  // namespace ws::runtime::sysAdmin
