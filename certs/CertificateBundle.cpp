#include "certs/CertificateBundle.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "zorv/qor/Exception.h"

namespace ws::runtime::sysAdmin {
namespace {

using zorv::qor::exception::BufferOverflow;
using zorv::qor::exception::DeserializationError;

constexpr std::uint64_t kMaxPayload = 0xFFFFFFFFu;
constexpr std::size_t kFileEntryFixed = 16 + 4;  // time stamp + data length

template <typename T>
void PutLittle(std::uint8_t*& cursor, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    *cursor++ = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
  }
}

template <typename T>
T GetLittle(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return static_cast<T>(v);
}

constexpr std::size_t kInflateStep = 256 * 1024;

// Room kept between the inflated bytes and the unread rest of the stream
// when a container is decompressed over itself; a stream written by this
// system never closes it.
constexpr std::size_t kInPlaceSlack = 64 * 1024;

// The payload while it is being decompressed, on the calling thread, as far
// as the reader needs it: Extend(want) inflates the zlib stream a step at a
// time until want bytes are there or the stream has ended. The bytes before
// what Extend returns are final. Failed() tells, once the stream has ended,
// that it ended in a zlib error, did not end, or passed the stated room.
//
// The payload is written over the container's own buffer: the stream is
// moved to the end of the buffer (grown to the stated room and a little
// more) and inflated to its start, never writing past the next unread
// stream byte. Should the output reach the unread rest anyway (a stream
// that grows on inflating, which no compressor writes), the rest is moved
// to a buffer of its own and inflating goes on.
class InflatingPayload {
 public:
  // Takes buffer, holding a container (4-byte head, then the stream), as
  // the payload's storage; its Data() stays where it is from here on.
  InflatingPayload(MallocBuffer& buffer, std::size_t stated) : stated_(stated) {
    const std::size_t length = buffer.Length() - 4;
    buffer.Resize(std::max(stated + 1, length) + kInPlaceSlack);
    out_ = buffer.Data();
    std::uint8_t* const in = out_ + buffer.Length() - length;
    std::memmove(in, out_ + 4, length);
    if (length <= std::numeric_limits<uInt>::max() && inflateInit(&stream_) == Z_OK) {
      open_ = true;
      stream_.next_in = in;
      stream_.avail_in = static_cast<uInt>(length);
    } else {
      Finish(true);
    }
  }
  InflatingPayload(const InflatingPayload&) = delete;
  InflatingPayload& operator=(const InflatingPayload&) = delete;
  ~InflatingPayload() { Close(); }

  // Inflates until at least want bytes are there or the stream has ended;
  // returns the number there.
  std::size_t Extend(std::size_t want) {
    while (available_ < want && !done_) Step();
    return available_;
  }
  std::size_t ExtendToEnd() { return Extend(std::numeric_limits<std::size_t>::max()); }
  bool Failed() const { return failed_; }
  const std::uint8_t* Data() const { return out_; }

 private:
  void Step() {
    const std::size_t room = stated_ + 1;
    std::size_t produced = available_;
    std::size_t step = std::min(kInflateStep, room - produced);
    if (rest_.Data() == nullptr) {
      const std::size_t gap = static_cast<std::size_t>(stream_.next_in - (out_ + produced));
      if (gap < step && gap < kInPlaceSlack / 2) {
        rest_ = MallocBuffer::Allocate(stream_.avail_in);
        std::memcpy(rest_.Data(), stream_.next_in, stream_.avail_in);
        stream_.next_in = rest_.Data();
      } else {
        step = std::min(step, gap);
      }
    }
    stream_.next_out = out_ + produced;
    stream_.avail_out = static_cast<uInt>(step);
    const int rc = inflate(&stream_, Z_NO_FLUSH);
    produced = static_cast<std::size_t>(stream_.next_out - out_);
    if (rc == Z_STREAM_END) {
      bool failed = produced > stated_;
      // zlib's uncompress, asked for no room at all, takes a stream of up
      // to one byte and reports it as empty; the same here.
      if (stated_ == 0) {
        failed = false;
        produced = 0;
      }
      if (!failed) available_ = produced;
      Finish(failed);
      return;
    }
    if (rc != Z_OK || produced == room) {
      Finish(true);
      return;
    }
    available_ = produced;
  }
  void Finish(bool failed) {
    done_ = true;
    failed_ = failed;
    Close();
  }
  void Close() {
    if (open_) inflateEnd(&stream_);
    open_ = false;
  }

  std::uint8_t* out_ = nullptr;
  const std::size_t stated_;
  MallocBuffer rest_;  // the unread stream, once moved out of the way
  z_stream stream_{};
  bool open_ = false;
  std::size_t available_ = 0;
  bool done_ = false;
  bool failed_ = false;
};

// Cursor over the decompressed payload; every read checks the room left.
// Over a payload still being decompressed a read first has its bytes
// inflated.
class PayloadReader {
 public:
  PayloadReader(const std::uint8_t* data, std::size_t length)
      : begin_(data), cursor_(data), end_(data + length) {}
  explicit PayloadReader(InflatingPayload& source)
      : begin_(source.Data()), cursor_(source.Data()), end_(source.Data()), source_(&source) {}
  std::size_t Left() const { return static_cast<std::size_t>(end_ - cursor_); }
  // Makes the reader see the whole payload (inflates the rest).
  void ExtendToEnd() {
    if (source_ != nullptr) end_ = begin_ + source_->ExtendToEnd();
  }
  template <typename T>
  T Read() {
    Need(sizeof(T));
    T v = GetLittle<T>(cursor_);
    cursor_ += sizeof(T);
    return v;
  }
  const std::uint8_t* Take(std::size_t n) {
    Need(n);
    const std::uint8_t* p = cursor_;
    cursor_ += n;
    return p;
  }
  void ReadName(zorv::qor::WideString& name) {
    if (source_ != nullptr) {
      // The whole serialized name, when the payload holds it, before the
      // name reads it; a short payload is the name's own error as usual.
      Extend(4);
      if (Left() >= 4) Extend(4 + static_cast<std::size_t>(GetLittle<std::uint32_t>(cursor_)));
    }
    const std::uint8_t* c = cursor_;
    name.Deserialize(c, end_);
    cursor_ = c;
  }

 private:
  void Extend(std::size_t n) {
    if (source_ != nullptr && Left() < n) {
      const std::size_t offset = static_cast<std::size_t>(cursor_ - begin_);
      const std::size_t want = n > std::numeric_limits<std::size_t>::max() - offset
                                   ? std::numeric_limits<std::size_t>::max()
                                   : offset + n;
      end_ = begin_ + source_->Extend(want);
    }
  }
  void Need(std::size_t n) {
    Extend(n);
    if (Left() < n) ZORV_THROW(DeserializationError());
  }
  const std::uint8_t* begin_;
  const std::uint8_t* cursor_;
  const std::uint8_t* end_;
  InflatingPayload* source_ = nullptr;
};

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

std::uint64_t GetFileEntrySize(const zorv::qor::WideString& name, std::uint64_t dataLength) {
  return static_cast<std::uint64_t>(name.GetSerializedSize()) + kFileEntryFixed + dataLength;
}

std::uint64_t GetContainerBound(std::uint64_t payloadSize) {
  return 4 + CompressionRoom(payloadSize);
}

BundleFileData::BundleFileData(MallocBuffer&& buffer) { *this = std::move(buffer); }

BundleFileData& BundleFileData::operator=(MallocBuffer&& buffer) {
  if (buffer.Data() == nullptr) {
    *this = BundleFileData();
    return *this;
  }
  // A buffer is kept as given, also one of length 0.
  storage_ = std::make_shared<MallocBuffer>(std::move(buffer));
  data_ = storage_->Data();
  length_ = storage_->Length();
  return *this;
}

BundleFileData::BundleFileData(std::shared_ptr<MallocBuffer> storage, std::uint8_t* data,
                               std::size_t length) noexcept
    : storage_(length > 0 ? std::move(storage) : nullptr),
      data_(length > 0 ? data : nullptr),
      length_(length) {}

BundleFile::BundleFile() : modified(zorv::qor::Timestamp::NoTime()) {}

void CertificateBundle::Clear() noexcept {
  files.clear();
  first.Reset();
  second.Reset();
  third.Reset();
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

namespace {

using FileCallback = std::function<void(const BundleFile&)>;

// The version and the file count at the start of the payload.
std::uint32_t ReadPayloadHeader(PayloadReader& in, CertificateBundle& bundle) {
  bundle.version = in.Read<std::uint16_t>();
  return in.Read<std::uint32_t>();
}

// The count files after the header. With storage (the buffer holding the
// payload) a file's bytes stay in it; without, each file gets a copy.
// reserveBound is what the payload can hold at the most: every entry takes
// at least 24 bytes, so count is not trusted for the reservation. onFile
// (may be empty) sees each file once it is read; *inCallback tells whether
// an exception came from it.
void ReadPayloadFiles(PayloadReader& in, std::uint32_t count, std::size_t reserveBound,
                      const std::shared_ptr<MallocBuffer>* storage, const FileCallback& onFile,
                      CertificateBundle& bundle, bool* inCallback) {
  bundle.files.reserve(std::min<std::size_t>(count, reserveBound / (4 + kFileEntryFixed)));
  for (std::uint32_t i = 0; i < count; ++i) {
    BundleFile file;
    in.ReadName(file.name);
    const std::uint64_t fraction = in.Read<std::uint64_t>();
    const std::int64_t seconds = in.Read<std::int64_t>();
    file.modified = zorv::qor::Timestamp(seconds, fraction);
    const std::uint32_t dataLength = in.Read<std::uint32_t>();
    const std::uint8_t* bytes = in.Take(dataLength);
    if (dataLength > 0 && storage != nullptr) {
      file.data = BundleFileData(*storage, const_cast<std::uint8_t*>(bytes), dataLength);
    } else if (dataLength > 0) {
      MallocBuffer copy = MallocBuffer::Allocate(dataLength);
      std::memcpy(copy.Data(), bytes, dataLength);
      file.data = std::move(copy);
    }
    bundle.files.push_back(std::move(file));
    if (onFile) {
      *inCallback = true;
      onFile(bundle.files.back());
      *inCallback = false;
    }
  }
}

// Up to three blocks of authentication data after the files, each read by
// the factory.
void ReadPayloadAuthData(PayloadReader& in, AuthObjectFactory* factory, CertificateBundle& bundle) {
  using Deserializer =
      AuthDataObject* (AuthObjectFactory::*)(const std::uint8_t*, const std::uint8_t*);
  const Deserializer readers[3] = {&AuthObjectFactory::DeserializeFirst,
                                   &AuthObjectFactory::DeserializeSecond,
                                   &AuthObjectFactory::DeserializeThird};
  AuthDataRef* targets[3] = {&bundle.first, &bundle.second, &bundle.third};
  for (int i = 0; i < 3 && in.Left() > 0; ++i) {
    const std::uint64_t blockLength = in.Read<std::uint64_t>();
    if (blockLength > in.Left()) ZORV_THROW(DeserializationError());
    const std::uint8_t* block = in.Take(static_cast<std::size_t>(blockLength));
    if (factory == nullptr)
      ZORV_THROW(BundleFormatError("No authentication library to read its data"));
    AuthDataObject* object = (factory->*readers[i])(block, block + blockLength);
    if (object == nullptr) ZORV_THROW(BundleFormatError("Authentication data cannot be read"));
    *targets[i] = AuthDataRef(object);
  }
}

// Reads a payload that is whole in memory. With storage (the buffer holding
// it) the files point into it; without, each gets a copy of its bytes.
void ReadFinishedPayload(PayloadReader& in, const std::shared_ptr<MallocBuffer>* storage,
                         AuthObjectFactory* factory, CertificateBundle& bundle) {
  bundle.Clear();
  const std::uint32_t count = ReadPayloadHeader(in, bundle);
  if (count > kMaxBundleFiles) ZORV_THROW(DeserializationError());
  if (count > in.Left()) ZORV_THROW(DeserializationError());
  bool inCallback = false;
  ReadPayloadFiles(in, count, in.Left(), storage, FileCallback(), bundle, &inCallback);
  ReadPayloadAuthData(in, factory, bundle);
}

// Reads a payload while source still decompresses it into storage; the
// files point into storage. The checks that need the payload's length
// first inflate the rest, and a fault found earlier gives way to the zlib
// error and to the count check, so that the outcome is that of reading the
// finished payload. onFile (may be empty) sees each file once it is read;
// what it raises leaves as it is.
void ReadInflatingPayload(PayloadReader& in, InflatingPayload& source,
                          const std::shared_ptr<MallocBuffer>& storage, AuthObjectFactory* factory,
                          const FileCallback& onFile, CertificateBundle& bundle) {
  bundle.Clear();
  const auto finishedPayloadChecks = [&](std::uint32_t count, std::size_t afterCount) {
    in.ExtendToEnd();
    if (source.Failed()) ZORV_THROW(BundleFormatError("Decompression failed"));
    if (count > afterCount) ZORV_THROW(DeserializationError());
  };
  std::uint32_t count = 0;
  try {
    count = ReadPayloadHeader(in, bundle);
  } catch (...) {
    finishedPayloadChecks(0, 0);
    throw;
  }
  if (count > kMaxBundleFiles) {
    // A damaged stream is what reading the finished payload reports first.
    finishedPayloadChecks(0, 0);
    ZORV_THROW(DeserializationError());
  }
  // The count check comes once the payload's length is known; the bytes
  // after the count are what it is checked against.
  PayloadReader afterCount = in;
  bool inCallback = false;
  try {
    ReadPayloadFiles(in, count, kMaxContainerRoom, &storage, onFile, bundle, &inCallback);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    if (!inCallback) {
      afterCount.ExtendToEnd();
      finishedPayloadChecks(count, afterCount.Left());
    }
    throw;
  }
  afterCount.ExtendToEnd();
  finishedPayloadChecks(count, afterCount.Left());
  ReadPayloadAuthData(in, factory, bundle);
}

}  // namespace

void DeserializeBundlePayload(const std::uint8_t* data, std::size_t length,
                              AuthObjectFactory* factory, CertificateBundle& bundle) {
  PayloadReader in(data, length);
  ReadFinishedPayload(in, nullptr, factory, bundle);
}

namespace {

MallocBuffer Decompress(const std::uint8_t* data, std::size_t length) {
  if (data == nullptr || length < 4) ZORV_THROW(DeserializationError());
  const std::uint32_t room = GetLittle<std::uint32_t>(data);
  if (room > kMaxContainerRoom) ZORV_THROW(BadUncompressSize());
  MallocBuffer payload = MallocBuffer::Allocate(room);
  uLongf produced = room;
  const int rc = uncompress(payload.Data(), &produced, data + 4, static_cast<uLong>(length - 4));
  if (rc != Z_OK) ZORV_THROW(BundleFormatError("Decompression failed"));
  payload.SetLength(produced);
  return payload;
}

}  // namespace

void ReadBundleContainer(const std::uint8_t* data, std::size_t length, AuthObjectFactory* factory,
                         CertificateBundle& bundle) {
  auto payload = std::make_shared<MallocBuffer>(Decompress(data, length));
  PayloadReader in(payload->Data(), payload->Length());
  ReadFinishedPayload(in, &payload, factory, bundle);
}

void ReadBundleContainer(MallocBuffer container, AuthObjectFactory* factory,
                         CertificateBundle& bundle) {
  ReadBundleContainer(std::move(container), factory, bundle, {});
}

void ReadBundleContainer(MallocBuffer container, AuthObjectFactory* factory,
                         CertificateBundle& bundle,
                         const std::function<void(const BundleFile&)>& onFile) {
  if (container.Data() == nullptr || container.Length() < 4) ZORV_THROW(DeserializationError());
  const std::uint32_t stated = GetLittle<std::uint32_t>(container.Data());
  if (stated > kMaxContainerRoom) ZORV_THROW(BadUncompressSize());
  auto payload = std::make_shared<MallocBuffer>(std::move(container));
  InflatingPayload inflating(*payload, stated);
  PayloadReader in(inflating);
  ReadInflatingPayload(in, inflating, payload, factory, onFile, bundle);
  payload->SetLength(inflating.ExtendToEnd());
}

}  // namespace ws::runtime::sysAdmin
