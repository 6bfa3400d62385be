#include "certs/CertificateBundle.h"

#include <libdeflate.h>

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

// Cursor over the decompressed payload; every read checks the room left.
class PayloadReader {
 public:
  PayloadReader(const std::uint8_t* data, std::size_t length)
      : cursor_(data), end_(data + length) {}
  std::size_t Left() const { return static_cast<std::size_t>(end_ - cursor_); }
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
    const std::uint8_t* c = cursor_;
    name.Deserialize(c, end_);
    cursor_ = c;
  }

 private:
  void Need(std::size_t n) {
    if (Left() < n) ZORV_THROW(DeserializationError());
  }
  const std::uint8_t* cursor_;
  const std::uint8_t* end_;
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
// onFile (may be empty) sees each file once it is read; what it raises
// leaves as it is.
void ReadFinishedPayload(PayloadReader& in, const std::shared_ptr<MallocBuffer>* storage,
                         AuthObjectFactory* factory, const FileCallback& onFile,
                         CertificateBundle& bundle) {
  bundle.Clear();
  const std::uint32_t count = ReadPayloadHeader(in, bundle);
  if (count > kMaxBundleFiles) ZORV_THROW(DeserializationError());
  if (count > in.Left()) ZORV_THROW(DeserializationError());
  bool inCallback = false;
  ReadPayloadFiles(in, count, in.Left(), storage, onFile, bundle, &inCallback);
  ReadPayloadAuthData(in, factory, bundle);
}

}  // namespace

void DeserializeBundlePayload(const std::uint8_t* data, std::size_t length,
                              AuthObjectFactory* factory, CertificateBundle& bundle) {
  PayloadReader in(data, length);
  ReadFinishedPayload(in, nullptr, factory, FileCallback(), bundle);
}

namespace {

// Frees a libdeflate decompressor.
struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const noexcept { libdeflate_free_decompressor(d); }
};

// The payload of a container: its zlib stream decompressed into a buffer of
// the stated room. Refused, as zlib's uncompress into that room refuses it:
// a stream that is damaged (its Adler-32 included), ends early, or gives
// more than the room; the room itself is checked before anything is
// allocated. A room of 0 takes a stream of up to one byte as empty, as
// uncompress does. Raises DeserializationError, BadUncompressSize,
// BundleFormatError and std::bad_alloc.
MallocBuffer Decompress(const std::uint8_t* data, std::size_t length) {
  if (data == nullptr || length < 4) ZORV_THROW(DeserializationError());
  const std::uint32_t room = GetLittle<std::uint32_t>(data);
  if (room > kMaxContainerRoom) ZORV_THROW(BadUncompressSize());
  const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) throw std::bad_alloc();
  // One byte more than the room tells a stream that fills the room exactly
  // from one that passes it.
  MallocBuffer payload = MallocBuffer::Allocate(std::size_t{room} + 1);
  std::size_t produced = 0;
  const libdeflate_result rc = libdeflate_zlib_decompress(
      decompressor.get(), data + 4, length - 4, payload.Data(), payload.Length(), &produced);
  if (rc != LIBDEFLATE_SUCCESS || (produced > room && room != 0))
    ZORV_THROW(BundleFormatError("Decompression failed"));
  payload.SetLength(room == 0 ? 0 : produced);
  return payload;
}

}  // namespace

void ReadBundleContainer(const std::uint8_t* data, std::size_t length, AuthObjectFactory* factory,
                         CertificateBundle& bundle) {
  auto payload = std::make_shared<MallocBuffer>(Decompress(data, length));
  PayloadReader in(payload->Data(), payload->Length());
  ReadFinishedPayload(in, &payload, factory, FileCallback(), bundle);
}

void ReadBundleContainer(MallocBuffer container, AuthObjectFactory* factory,
                         CertificateBundle& bundle) {
  ReadBundleContainer(std::move(container), factory, bundle, {});
}

void ReadBundleContainer(MallocBuffer container, AuthObjectFactory* factory,
                         CertificateBundle& bundle,
                         const std::function<void(const BundleFile&)>& onFile) {
  auto payload = std::make_shared<MallocBuffer>(Decompress(container.Data(), container.Length()));
  container.Reset();
  PayloadReader in(payload->Data(), payload->Length());
  ReadFinishedPayload(in, &payload, factory, onFile, bundle);
}

}  // namespace ws::runtime::sysAdmin
