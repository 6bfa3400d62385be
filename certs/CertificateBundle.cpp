#include "certs/CertificateBundle.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "zorv/qor/Exception.h"

namespace ws::runtime::sysAdmin {
namespace {

using zorv::qor::exception::DeserializationError;

constexpr std::size_t kFileEntryFixed = 16 + 4;  // time stamp + data length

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

}  // namespace

std::uint64_t GetFileEntrySize(const zorv::qor::WideString& name, std::uint64_t dataLength) {
  return static_cast<std::uint64_t>(name.GetSerializedSize()) + kFileEntryFixed + dataLength;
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
