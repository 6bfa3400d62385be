/*
 * Decrypts a certificate bundle in memory, turns its container into an Inspection, and from that
 * writes files to disk or renders text or JSON. InspectBundle does the opening: it decrypts a
 * copy, checks the container's head, lets ReadBundleContainer parse it, then copies names, sizes,
 * times and bytes out, so the result does not depend on the bundle staying alive. The other public
 * functions work from that Inspection, so opening comes first. Authentication objects are not
 * interpreted: OpaqueFactory wraps their bytes in OpaqueObject, and only their sizes are passed
 * on.
 */
#include "clients/wsadmin/BundleContents.h"

#include <cryptopp/sha.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>

#include "certs/CertificateBundle.h"
#include "certs/CertificateCommands.h"
#include "certs/Envelope.h"
#include "clients/wsadmin/Json.h"
#include "clients/wsadmin/Table.h"
#include "zorv/qor/Timestamp.h"
#include "zorv/qor/WideToUtf8.h"

namespace wsadmin {
namespace {

namespace sa = ws::runtime::sysAdmin;

const char kCannotOpen[] =
    "cannot open the bundle: wrong password (or a damaged backup): check the bundle password";

// A data object of the authentication library, kept as the bytes it was
// serialized to.
class OpaqueObject final : public sa::AuthDataObject {
 public:
  OpaqueObject(const std::uint8_t* begin, const std::uint8_t* end) : bytes_(begin, end) {}
  std::uint32_t AddRef() override { return ++count_; }
  std::uint32_t Release() override {
    // The count starts at zero, so a holder must call AddRef before Release; a Release without it
    // would wrap the unsigned count instead of deleting the object.
    const std::uint32_t n = --count_;
    if (n == 0) delete this;
    return n;
  }
  // Works in two calls: with both pointers null it returns the size needed, and with a buffer it
  // copies the bytes and moves cursor past them. One null pointer, a reversed range or too little
  // room gives 0 and leaves cursor where it was.
  std::uint64_t Serialize(std::uint8_t*& cursor, std::uint8_t* end) override {
    if (cursor == nullptr && end == nullptr) return bytes_.size();
    if (cursor == nullptr || end == nullptr || end < cursor ||
        static_cast<std::size_t>(end - cursor) < bytes_.size()) {
      return 0;
    }
    std::memcpy(cursor, bytes_.data(), bytes_.size());
    cursor += bytes_.size();
    return bytes_.size();
  }
  int HasContent() override { return bytes_.empty() ? 0 : 1; }
  std::size_t Size() const { return bytes_.size(); }

 private:
  ~OpaqueObject() = default;
  std::vector<std::uint8_t> bytes_;
  std::atomic<std::uint32_t> count_{0};
};

// InspectBundle keeps the factory on its stack, so the reference counting is a constant and
// deletes nothing.
class OpaqueFactory final : public sa::AuthObjectFactory {
 public:
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }
  sa::AuthDataObject* DeserializeFirst(const std::uint8_t* b, const std::uint8_t* e) override {
    return new OpaqueObject(b, e);
  }
  sa::AuthDataObject* DeserializeSecond(const std::uint8_t* b, const std::uint8_t* e) override {
    return new OpaqueObject(b, e);
  }
  sa::AuthDataObject* DeserializeThird(const std::uint8_t* b, const std::uint8_t* e) override {
    return new OpaqueObject(b, e);
  }
};

std::string Sha256Hex(const std::uint8_t* data, std::size_t size) {
  std::uint8_t digest[CryptoPP::SHA256::DIGESTSIZE];
  // Empty data may come with a null pointer, so a valid one takes its place; with size 0 none of
  // its bytes are hashed.
  CryptoPP::SHA256().CalculateDigest(
      digest, size == 0 ? reinterpret_cast<const std::uint8_t*>("") : data, size);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : digest) {
    // High half first, then the low half: 0xAB gives "a" and then "b".
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::uint64_t ObjectSize(const sa::AuthDataRef& ref) {
  std::uint8_t* none = nullptr;
  return ref.Get()->Serialize(none, nullptr);
}

// 1700000000 becomes "2023-11-14 22:13:20". A time that gmtime_r cannot represent, or whose text
// does not fit the buffer, is shown as plain seconds.
std::string TimeText(const std::optional<std::int64_t>& t) {
  if (!t) return "-";
  const std::time_t tt = static_cast<std::time_t>(*t);
  std::tm tm{};
  char buffer[32];
  if (gmtime_r(&tt, &tm) == nullptr ||
      std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm) == 0) {
    return std::to_string(*t);
  }
  return buffer;
}

}  // namespace

Inspection InspectBundle(const std::vector<std::uint8_t>& envelope, const std::string& password,
                         const std::vector<std::uint8_t>& salt) {
  // Decryption overwrites its buffer, so it gets a copy; CmdRestore still has to send the same
  // envelope afterwards.
  sa::MallocBuffer buffer = sa::MallocBuffer::Allocate(envelope.size());
  if (!envelope.empty()) std::memcpy(buffer.Data(), envelope.data(), envelope.size());
  zorv::qor::StatusChain status;
  sa::DecryptEnvelopeInPlace(buffer, reinterpret_cast<const std::uint8_t*>(password.data()),
                             password.size(), salt.data(), salt.size(), status);
  if (status.code < 0) ZORV_THROW(InspectError(kCannotOpen));

  // The container's room, little-endian in its first four bytes: the import
  // refuses more than kMaxContainerRoom before decompressing.
  if (buffer.Length() >= 4) {
    const std::uint8_t* d = buffer.Data();
    // Widening each byte before the shift keeps a large top byte out of a sign bit. The bytes 00
    // 00 A0 00 give 0x00A00000, which is 10485760 or exactly 10 MiB.
    const std::uint32_t room =
        static_cast<std::uint32_t>(d[0]) | static_cast<std::uint32_t>(d[1]) << 8 |
        static_cast<std::uint32_t>(d[2]) << 16 | static_cast<std::uint32_t>(d[3]) << 24;
    // A zlib stream head after it (RFC 1950: deflate, a check of 31), so
    // that a wrong password's garbage is not taken for a large bundle.
    const bool zlibHead = buffer.Length() >= 6 && (d[4] & 0x0F) == 8 &&
                          ((static_cast<unsigned>(d[4]) << 8) | d[5]) % 31 == 0;
    // The head 78 9C passes: the low four bits of 0x78 are 8, and 0x789C is 30876, which is 996
    // times 31. A buffer of four or five bytes is refused too, having no room for a head.
    if (!zlibHead) ZORV_THROW(InspectError(kCannotOpen));
    if (room > sa::kMaxContainerRoom) {
      ZORV_THROW(UnrestorableError("not restorable: the bundle needs " + std::to_string(room) +
                                   " bytes to unpack, more than the " +
                                   std::to_string(sa::kMaxContainerRoom >> 20) +
                                   " MiB the controller's import accepts"));
    }
  }
  OpaqueFactory factory;
  sa::CertificateBundle bundle;
  try {
    sa::ReadBundleContainer(std::move(buffer), &factory, bundle);
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the password, so it passes through unchanged, while
    // other standard exceptions from the reader become the one common message.
    throw;
  } catch (const std::exception&) {
    ZORV_THROW(InspectError(kCannotOpen));
  }

  Inspection out;
  out.version = bundle.version;
  for (const sa::BundleFile& f : bundle.files) {
    InspectedFile file;
    const zorv::qor::NarrowString name = zorv::qor::WideToUtf8String(f.name);
    file.name.assign(name.CStr(), name.Length());
    file.size = f.data.Length();
    // Without a time mtime stays empty, which shows as "-" in the table and as null in JSON.
    if (!f.modified.IsNoTime())
      file.mtime = f.modified.High() - zorv::qor::UnixEpochOffset().High();
    file.sha256 = Sha256Hex(f.data.Data(), f.data.Length());
    file.storeFile = sa::IsStoreFileName(f.name);
    if (f.data.Length() > 0) file.data.assign(f.data.Data(), f.data.Data() + f.data.Length());
    out.files.push_back(std::move(file));
  }
  for (const sa::AuthDataRef* ref : {&bundle.first, &bundle.second, &bundle.third}) {
    if (*ref) out.authObjects.push_back(ObjectSize(*ref));
  }
  return out;
}

std::vector<std::string> ExtractStoreFiles(const Inspection& inspection,
                                           const std::string& directory) {
  // An existing directory is accepted with whatever mode it has. Only the last path component is
  // created, so a missing parent is an error.
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    ZORV_THROW(InspectError("cannot make " + directory + ": " + std::strerror(errno)));
  }
  std::vector<std::string> written;
  for (const InspectedFile& f : inspection.files) {
    if (!f.storeFile) continue;
    const std::string path = directory + "/" + f.name;
    // O_EXCL fails on a name that exists, so neither an earlier file nor a previous bundle entry
    // of the same name is replaced. The mode is given at creation, so no later chmod is needed.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) ZORV_THROW(InspectError("cannot write " + path + ": " + std::strerror(errno)));
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop advances by what was taken. An
    // interrupted call is retried, but a result of 0 counts as failure because retrying it might
    // never end.
    while (done < f.data.size()) {
      const ssize_t n = ::write(fd, f.data.data() + done, f.data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int e = errno;
        ::close(fd);
        ZORV_THROW(InspectError("cannot write " + path + ": " + std::strerror(e)));
      }
      done += static_cast<std::size_t>(n);
    }
    // Some file systems report a delayed write error only at close, so a name counts as written
    // only after this succeeds.
    if (::close(fd) != 0)
      ZORV_THROW(InspectError("cannot write " + path + ": " + std::strerror(errno)));
    written.push_back(f.name);
  }
  return written;
}

std::string DescribeInspection(const Inspection& inspection) {
  Table table({"NAME", "SIZE", "MODIFIED (UTC)", "SHA256"});
  for (const InspectedFile& f : inspection.files) {
    table.Add({f.storeFile ? f.name : f.name + " (not a store file)", std::to_string(f.size),
               TimeText(f.mtime), f.sha256});
  }
  std::string out = table.Render();
  if (inspection.authObjects.empty()) {
    out += "auth data: none\n";
  } else {
    static const char* const kNames[] = {"users", "groups", "permissions"};
    out += "auth data: present (";
    for (std::size_t i = 0; i < inspection.authObjects.size(); ++i) {
      out += std::string(i ? ", " : "") + kNames[i] + " " +
             std::to_string(inspection.authObjects[i]) + " bytes";
    }
    out += ")\n";
  }
  return out;
}

std::string InspectionJson(const Inspection& inspection) {
  // CmdInspect drops the first character and puts a member of its own in front, so this text must
  // keep starting with "{" and hold at least one member.
  std::string out = "{\"version\":" + std::to_string(inspection.version) + ",\"files\":[";
  for (std::size_t i = 0; i < inspection.files.size(); ++i) {
    const InspectedFile& f = inspection.files[i];
    out += std::string(i ? "," : "") + "{\"name\":" + JsonQuote(f.name) +
           ",\"size\":" + std::to_string(f.size) +
           ",\"mtime\":" + (f.mtime ? std::to_string(*f.mtime) : "null") +
           ",\"sha256\":" + JsonQuote(f.sha256) +
           ",\"store_file\":" + (f.storeFile ? "true" : "false") + "}";
  }
  out += "],\"auth_data\":";
  out += inspection.authObjects.empty() ? "false" : "true";
  out += ",\"auth_objects\":[";
  for (std::size_t i = 0; i < inspection.authObjects.size(); ++i) {
    out += (i ? "," : "") + std::to_string(inspection.authObjects[i]);
  }
  return out + "]}";
}

}  // namespace wsadmin
