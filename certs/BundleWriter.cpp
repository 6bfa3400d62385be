// Writing bundles: the payload serialized, and compressed into a container
// in one go or, for a large export, in two pieces joined into one stream.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "certs/CertificateBundle.h"
#include "zorv/qor/Exception.h"

namespace ws::runtime::sysAdmin {
namespace {

using zorv::qor::exception::BufferOverflow;

constexpr std::uint64_t kMaxPayload = 0xFFFFFFFFu;

template <typename T>
void PutLittle(std::uint8_t*& cursor, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    *cursor++ = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
  }
}

// Decompression room stated for a payload of size bytes.
std::uint64_t StatedRoom(std::uint64_t size) { return size + size / 4096 + size / 16384 + 11; }

std::uint64_t MeasureObject(AuthDataObject* object) {
  std::uint8_t* none = nullptr;
  const std::uint64_t length = object->Serialize(none, nullptr);
  if (length == 0) ZORV_THROW(BundleFormatError("Authentication data object cannot be serialized"));
  return length;
}

std::uint64_t FileEntrySize(const BundleFile& file) {
  return GetFileEntrySize(file.name, file.data.Length());
}

// The stated room and the buffer a payload of size bytes is compressed into.
// The stated room is the classic zlib bound; the compressor may ask for a
// few more output bytes, which the buffer gets without changing what the
// container states.
std::uint64_t StatedRoomFor(std::uint64_t size) { return std::max(StatedRoom(size), size); }
std::uint64_t CompressionRoom(std::uint64_t size) {
  return std::max<std::uint64_t>(
      StatedRoomFor(size), libdeflate_zlib_compress_bound(nullptr, static_cast<std::size_t>(size)));
}

}  // namespace

std::uint64_t GetContainerBound(std::uint64_t payloadSize) {
  return 4 + CompressionRoom(payloadSize);
}

std::uint64_t GetSerializedSize(const CertificateBundle& bundle) {
  std::uint64_t size = 2 + 4;
  for (const BundleFile& file : bundle.files) {
    const std::uint64_t entry = FileEntrySize(file);
    if (size + entry > kMaxPayload) return size + entry;  // cannot be written; no need to go on
    size += entry;
  }
  for (const AuthDataRef* object : {&bundle.first, &bundle.second, &bundle.third}) {
    if (*object) size += 8 + MeasureObject(object->Get());
  }
  return size;
}

namespace {

// Writes the payload bytes of bundle's file entries [first, last) from
// cursor, with the version and count before them (withHead) and the object
// blocks after them (withObjects); end is where the bytes must stop. With
// release (bundle's own file list), each file's bytes are let go as soon as
// they are copied, so that the files and the payload are not held whole at
// once.
void WritePayloadRange(const CertificateBundle& bundle, std::size_t first, std::size_t last,
                       bool withHead, bool withObjects, std::uint8_t*& cursor, std::uint8_t* end,
                       std::vector<BundleFile>* release) {
  if (withHead) {
    if (end - cursor < 6) ZORV_THROW(BufferOverflow());
    PutLittle<std::uint16_t>(cursor, static_cast<std::uint16_t>(bundle.version));
    if (bundle.files.size() > 0xFFFFFFFFu) ZORV_THROW(BufferOverflow());
    PutLittle<std::uint32_t>(cursor, static_cast<std::uint32_t>(bundle.files.size()));
  }
  for (std::size_t i = first; i < last; ++i) {
    const BundleFile& file = bundle.files[i];
    if (FileEntrySize(file) > static_cast<std::uint64_t>(end - cursor))
      ZORV_THROW(BufferOverflow());
    file.name.Serialize(cursor, end);
    PutLittle<std::uint64_t>(cursor, file.modified.Low());
    PutLittle<std::int64_t>(cursor, file.modified.High());
    PutLittle<std::uint32_t>(cursor, static_cast<std::uint32_t>(file.data.Length()));
    if (!file.data.IsEmpty()) {
      std::memcpy(cursor, file.data.Data(), file.data.Length());
      cursor += file.data.Length();
    }
    if (release != nullptr) (*release)[i].data = BundleFileData();
  }
  if (!withObjects) return;
  for (const AuthDataRef* object : {&bundle.first, &bundle.second, &bundle.third}) {
    if (!*object) continue;
    if (end - cursor < 8) ZORV_THROW(BufferOverflow());
    std::uint8_t* gap = cursor;
    std::uint8_t* objectCursor = cursor + 8;
    const std::uint64_t written = object->Get()->Serialize(objectCursor, end);
    if (written == 0)
      ZORV_THROW(BundleFormatError("Authentication data object cannot be serialized"));
    if (objectCursor < cursor + 8 || objectCursor > end ||
        static_cast<std::uint64_t>(objectCursor - (cursor + 8)) != written) {
      ZORV_THROW(BufferOverflow());
    }
    PutLittle<std::uint64_t>(gap, written);
    cursor = objectCursor;
  }
}

// The size of bundle's payload, refused (BufferOverflow) when it cannot be
// written.
std::uint64_t WritablePayloadSize(const CertificateBundle& bundle) {
  const std::uint64_t size = GetSerializedSize(bundle);
  if (size > kMaxPayload || bundle.files.size() > kMaxBundleFiles) ZORV_THROW(BufferOverflow());
  return size;
}

// The payload bytes of entries [first, last) (with the head and the objects
// as WritePayloadRange takes them), size bytes in all, in a new buffer.
MallocBuffer SerializePayloadRange(const CertificateBundle& bundle, std::size_t first,
                                   std::size_t last, bool withHead, bool withObjects,
                                   std::uint64_t size, std::vector<BundleFile>* release) {
  MallocBuffer payload = MallocBuffer::Allocate(static_cast<std::size_t>(size));
  std::uint8_t* cursor = payload.Data();
  std::uint8_t* const end = payload.Data() + payload.Length();
  WritePayloadRange(bundle, first, last, withHead, withObjects, cursor, end, release);
  if (cursor != end) ZORV_THROW(BufferOverflow());
  return payload;
}

MallocBuffer SerializePayload(const CertificateBundle& bundle, std::vector<BundleFile>* release) {
  return SerializePayloadRange(bundle, 0, bundle.files.size(), true, true,
                               WritablePayloadSize(bundle), release);
}

// The container of payload, at offset front of the buffer handed back
// (Length() = front + 4 + C), with room for back more bytes after it. The
// payload is released before returning. The buffer is allocated for the
// compressor's worst case; only the bytes written take memory, and the
// rest is given back.
MallocBuffer CompressPayload(MallocBuffer payload, std::size_t front, std::size_t back) {
  const uLong payloadLength = static_cast<uLong>(payload.Length());
  const std::uint64_t stated = StatedRoomFor(payloadLength);
  const std::uint64_t room = CompressionRoom(payloadLength);
  if (room > 0xFFFFFFFFu) ZORV_THROW(BufferOverflow());
  MallocBuffer container =
      MallocBuffer::Allocate(front + 4 + static_cast<std::size_t>(room) + back);
  std::uint8_t* head = container.Data() + front;
  PutLittle<std::uint32_t>(head, static_cast<std::uint32_t>(stated));
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  if (compressor == nullptr) throw std::bad_alloc();
  const std::size_t compressedLength = libdeflate_zlib_compress(
      compressor, payload.Data(), payload.Length(), head, static_cast<std::size_t>(room));
  libdeflate_free_compressor(compressor);
  if (compressedLength == 0) ZORV_THROW(BundleFormatError("Compression failed"));
  payload.Reset();
  container.SetLength(front + 4 + compressedLength + back);
  container.ShrinkToLength();
  container.SetLength(front + 4 + compressedLength);
  return container;
}

}  // namespace

MallocBuffer SerializeBundlePayload(const CertificateBundle& bundle) {
  return SerializePayload(bundle, nullptr);
}

MallocBuffer WriteBundleContainer(const CertificateBundle& bundle) {
  return CompressPayload(SerializePayload(bundle, nullptr), 0, 0);
}

namespace {

// A payload this large is compressed in two pieces (see
// CompressInTwoPieces); a smaller one in one go.
constexpr std::uint64_t kTwoPieceMinimum = 1024 * 1024;

// The file entry that starts the second piece: the first whose entry ends
// past 43% of the payload (where the peak of the two pieces is lowest when
// the payload compresses to about three quarters), or 0 when there is no
// such entry with files on both sides.
std::size_t SecondPieceStart(const CertificateBundle& bundle, std::uint64_t size) {
  if (size < kTwoPieceMinimum) return 0;
  std::uint64_t offset = 6;
  for (std::size_t i = 0; i + 1 < bundle.files.size(); ++i) {
    offset += FileEntrySize(bundle.files[i]);
    if (offset * 100 >= size * 43) return i + 1;
  }
  return 0;
}

// Ends the raw deflate stream at data[0, *length) without ending the whole
// stream: the final block becomes an ordinary one, and an empty stored
// block after it brings the stream to a byte boundary, so that another raw
// stream may follow. Up to 5 bytes are appended. The bit positions are
// found by inflating the piece block by block. Raises BundleFormatError when
// the piece does not inflate whole.
void ContinuePiece(std::uint8_t* data, std::size_t* length) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) throw std::bad_alloc();
  std::uint8_t scratch[16384];
  stream.next_in = data;
  stream.avail_in = static_cast<uInt>(*length);
  // Where the BFINAL bit of the block being inflated is: byte, bit mask.
  std::size_t headerByte = 0;
  unsigned headerMask = 1;
  // The padding bits after the final block, once it has ended.
  unsigned unused = 8;
  int rc = Z_OK;
  while (rc == Z_OK) {
    stream.next_out = scratch;
    stream.avail_out = sizeof scratch;
    rc = inflate(&stream, Z_BLOCK);
    if (rc != Z_OK || (stream.data_type & 128) == 0) continue;
    // At the end of a block; the bits not used of the last byte taken are
    // the padding after the final block, or where the next header starts.
    const unsigned bits = static_cast<unsigned>(stream.data_type & 7);
    if ((stream.data_type & 64) != 0) {
      unused = bits;
    } else {
      const std::size_t used = static_cast<std::size_t>(stream.next_in - data);
      headerByte = bits != 0 ? used - 1 : used;
      headerMask = bits != 0 ? 0x100u >> bits : 1u;
    }
  }
  const bool whole = rc == Z_STREAM_END && stream.avail_in == 0 && unused < 8;
  inflateEnd(&stream);
  if (!whole || headerByte >= *length || (data[headerByte] & headerMask) == 0) {
    ZORV_THROW(BundleFormatError("Compression failed"));
  }
  data[headerByte] = static_cast<std::uint8_t>(data[headerByte] & ~headerMask);
  // An empty stored block: three header bits of 0 (in the padding when it
  // has room), up to the byte boundary, then LEN 0 and NLEN 0xFFFF.
  std::uint8_t* out = data + *length;
  if (unused < 3) *out++ = 0;
  for (std::uint8_t byte : {0x00, 0x00, 0xFF, 0xFF}) *out++ = byte;
  *length = static_cast<std::size_t>(out - data);
}

// The container of bundle's payload compressed in two pieces, at offset
// front of the buffer handed back (Length() = front + 4 + C), with room
// for back more bytes after it: the entries before second and after it are
// serialized, compressed and let go in turn, the first piece ended without
// ending the stream (ContinuePiece), so that the whole payload is never
// held while its compressed bytes grow. One zlib stream, which any inflater
// reads as it reads the stream of CompressPayload.
MallocBuffer CompressInTwoPieces(CertificateBundle& bundle, std::uint64_t size, std::size_t second,
                                 std::size_t front, std::size_t back) {
  std::uint64_t firstSize = 6;
  for (std::size_t i = 0; i < second; ++i) firstSize += FileEntrySize(bundle.files[i]);
  const std::uint64_t secondSize = size - firstSize;
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  if (compressor == nullptr) throw std::bad_alloc();
  const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> owner(
      compressor, &libdeflate_free_compressor);
  const std::uint64_t firstRoom =
      libdeflate_deflate_compress_bound(compressor, static_cast<std::size_t>(firstSize)) + 5;
  const std::uint64_t secondRoom =
      libdeflate_deflate_compress_bound(compressor, static_cast<std::size_t>(secondSize));
  const std::uint64_t room = 2 + firstRoom + secondRoom + 4;
  if (room > 0xFFFFFFFFu) ZORV_THROW(BufferOverflow());
  MallocBuffer container =
      MallocBuffer::Allocate(front + 4 + static_cast<std::size_t>(room) + back);
  std::uint8_t* cursor = container.Data() + front;
  PutLittle<std::uint32_t>(cursor, static_cast<std::uint32_t>(StatedRoomFor(size)));
  // The zlib header libdeflate writes at level 6.
  *cursor++ = 0x78;
  *cursor++ = 0x9C;
  std::uint32_t check = 1;
  {
    MallocBuffer piece =
        SerializePayloadRange(bundle, 0, second, true, false, firstSize, &bundle.files);
    std::size_t written = libdeflate_deflate_compress(compressor, piece.Data(), piece.Length(),
                                                      cursor, static_cast<std::size_t>(firstRoom));
    if (written == 0) ZORV_THROW(BundleFormatError("Compression failed"));
    check = libdeflate_adler32(check, piece.Data(), piece.Length());
    piece.Reset();
    ContinuePiece(cursor, &written);
    cursor += written;
  }
  {
    MallocBuffer piece = SerializePayloadRange(bundle, second, bundle.files.size(), false, true,
                                               secondSize, &bundle.files);
    const std::size_t written = libdeflate_deflate_compress(
        compressor, piece.Data(), piece.Length(), cursor, static_cast<std::size_t>(secondRoom));
    if (written == 0) ZORV_THROW(BundleFormatError("Compression failed"));
    check = libdeflate_adler32(check, piece.Data(), piece.Length());
    cursor += written;
  }
  for (int shift = 24; shift >= 0; shift -= 8)
    *cursor++ = static_cast<std::uint8_t>(check >> shift);
  const std::size_t length = static_cast<std::size_t>(cursor - container.Data());
  container.SetLength(length + back);
  container.ShrinkToLength();
  container.SetLength(length);
  return container;
}

}  // namespace

MallocBuffer WriteBundleContainerInto(CertificateBundle& bundle, std::size_t front,
                                      std::size_t back) {
  const std::uint64_t size = WritablePayloadSize(bundle);
  const std::size_t second = SecondPieceStart(bundle, size);
  MallocBuffer container =
      second == 0 ? CompressPayload(SerializePayload(bundle, &bundle.files), front, back)
                  : CompressInTwoPieces(bundle, size, second, front, back);
  bundle.Clear();
  return container;
}

}  // namespace ws::runtime::sysAdmin
