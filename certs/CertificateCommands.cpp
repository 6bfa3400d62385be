#include "certs/CertificateCommands.h"

#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "certs/AuthBridge.h"
#include "certs/CommandFailure.h"
#include "certs/Envelope.h"
#include "certs/StatusFailure.h"
#include "protocol/ResultCode.h"
#include "zorv/qor/StringBase.h"

namespace ws::runtime::sysAdmin {

using zorv::qor::NarrowString;
using zorv::qor::StatusChain;

namespace certificates {

void Wipe(MallocBuffer& buffer) {
  if (buffer.Data() != nullptr) explicit_bzero(buffer.Data(), buffer.Length());
}

[[noreturn]] void Fail(std::int32_t httpStatus, ResultCode resultCode) {
  ZORV_THROW(CommandFailure(httpStatus, resultCode));
}

void SendFailure(CertificateRequest& request, const CommandFailure& failure) {
  if (failure.reason != nullptr) {
    request.SendHttpError(failure.httpStatus, failure.reason);
  } else {
    request.SendResultError(failure.httpStatus, failure.resultCode);
  }
}

// Steps 1 to 3 of both commands: the library is there, the options are
// valid and the caller's credentials give the bundle password and salt.
// Raises CommandFailure.
void CheckRequest(CertificateRequest& request, const AuthLibraryAccess& auth, int* options,
                  BundleCredentials* credentials, StatusChain& status) {
  if (!auth.loaded || auth.access == nullptr) Fail(503, kAuthenticationLibraryError);
  *options = 0;
  if (ReadBundleOptions(request, options) != 0 || *options < 1 || *options > 3) {
    Fail(400, kInvalidRequestOptions);
  }
  GetBundleCredentials(request, auth, credentials, status);
  if (status.code == kNotPermitted) {
    ZORV_THROW(CommandFailure(403, kOperationNotPermitted, ResultCodeText(kOperationNotPermitted)));
  }
  if (status.code < 0) Fail(500, kFatalError);
}

}  // namespace certificates

namespace {

using certificates::kNotPermitted;
using certificates::Wipe;

// What GetAuthDetails handed out, released (and the secret wiped) on exit.
struct AuthDetails {
  char* name = nullptr;
  unsigned char* secret = nullptr;
  std::uint64_t secretLength = 0;
  AuthDetails() = default;
  AuthDetails(const AuthDetails&) = delete;
  AuthDetails& operator=(const AuthDetails&) = delete;
  ~AuthDetails() {
    std::free(name);
    if (secret != nullptr) explicit_bzero(secret, static_cast<std::size_t>(secretLength));
    std::free(secret);
  }
};

MallocBuffer CopyBytes(const std::uint8_t* data, std::size_t length) {
  MallocBuffer copy = MallocBuffer::Allocate(length);
  if (length > 0) std::memcpy(copy.Data(), data, length);
  return copy;
}

// The salt of a stored hash "$1$<salt, standard Base64>$...", decoded; empty
// for any other form.
MallocBuffer HashSalt(CertificateRequest& request, const NarrowString* hash) {
  if (hash == nullptr || hash->Length() < 3 || std::strncmp(hash->CStr(), "$1$", 3) != 0) {
    return MallocBuffer();
  }
  const std::uint32_t end = hash->Find('$', 3);
  if (end == zorv::qor::NoPosition) return MallocBuffer();
  return request.DecodeBase64(hash->CStr() + 3, hash->CStr() + end, false);
}

// Options text: leading spaces, an optional sign and the leading digits
// count; a text without digits is 0 and a negative value is never valid.
int ParseOptions(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long value = 0;
  while (*text >= '0' && *text <= '9' && value < 1000000000L) value = value * 10 + (*text++ - '0');
  return negative ? -1 : static_cast<int>(value);
}

}  // namespace

void CertificateRequest::LogNotice(const std::string& line) {
  const std::string text = "SysAdmin: " + line + "\n";
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a log that cannot be written loses the line
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

BundleCredentials::~BundleCredentials() {
  Wipe(password);
  Wipe(salt);
}

AuthLibraryAccess CurrentAuthLibrary() noexcept {
  AuthLibraryAccess auth;
  auth.loaded = IsAuthLibraryLoaded();
  auth.access = GetAuthAccessInterface();
  auth.factory = GetAuthObjectFactory();
  auth.staging = GetAuthImportStaging();
  return auth;
}

void ReadBase64FormField(CertificateRequest& request, const char* field, MallocBuffer* out,
                         StatusChain& status) {
  if (status.code < 0) return;
  std::uint64_t size = 0;
  const std::int32_t rc = request.ReadFormData(field, nullptr, &size);
  if (rc < 0 || size == 0 || size > std::numeric_limits<std::uint32_t>::max()) {
    FailStatus(status);
    return;
  }
  MallocBuffer text = MallocBuffer::Allocate(static_cast<std::size_t>(size));
  const auto readText = [&]() -> std::size_t {
    text.Data()[0] = 0;
    std::uint64_t filled = size;
    request.ReadFormData(field, reinterpret_cast<char*>(text.Data()), &filled);
    text.Data()[size - 1] = 0;
    return std::strlen(reinterpret_cast<const char*>(text.Data()));
  };
  std::size_t length = readText();
  if (length == 0) {
    FailStatus(status);
    return;
  }
  // Clean text (the usual case: megabytes of bundle) is decoded over itself,
  // so that text and bytes are never held at once.
  std::size_t decodedLength = 0;
  if (request.DecodeBase64InPlace(reinterpret_cast<char*>(text.Data()), length, true,
                                  &decodedLength)) {
    explicit_bzero(text.Data() + decodedLength, text.Length() - decodedLength);
    text.SetLength(decodedLength);
    text.ShrinkToLength();
    *out = std::move(text);
    return;
  }
  // Anything else goes to the general decoder with its rules for bad
  // characters; the text is read again, as the attempt above overwrote it.
  length = readText();
  const char* begin = reinterpret_cast<const char*>(text.Data());
  MallocBuffer decoded = request.DecodeBase64(begin, begin + length, true);
  Wipe(text);
  *out = std::move(decoded);
}

std::int32_t ReadBundleOptions(CertificateRequest& request, int* options) {
  char buffer[10] = {};
  std::uint64_t size = sizeof buffer;
  const std::int32_t rc = request.ReadFormData("options", buffer, &size);
  if (rc < 0) return rc;
  // Runtimes differ in what they leave in size after filling the buffer (the
  // text length, or the size passed in); the NUL-terminated text decides.
  if (rc == 0 && size >= 1 && size <= sizeof buffer &&
      ::strnlen(buffer, sizeof buffer) < sizeof buffer) {
    *options = ParseOptions(buffer);
    return 0;
  }
  return rc != 0 ? rc : 1;
}

void GetBundleCredentials(CertificateRequest& request, const AuthLibraryAccess& auth,
                          BundleCredentials* out, StatusChain& status) {
  if (status.code < 0) return;
  AuthDetails details;
  const std::int32_t rc =
      request.GetAuthDetails(&details.name, &details.secret, &details.secretLength);
  if (rc != 0 || details.name == nullptr || details.secret == nullptr ||
      details.secretLength == 0 || details.secretLength > 0x7FFFFFFFu) {
    status.code = kNotPermitted;
    status.ReleaseDescription();
    return;
  }
  out->user = details.name;

  MallocBuffer hashSalt;
  {
    UserDirectory* users = auth.access->GetUserDirectory();
    const AuthRef<UserRecord> user(users != nullptr ? users->FindUser(details.name, status)
                                                    : nullptr);
    if (status.code >= 0 && !user) FailStatus(status);
    if (status.code < 0) {
      if (status.code == kNotPermitted)
        status.code = -1;  // a lookup failure is not a missing login
      return;
    }
    hashSalt = HashSalt(request, user->GetPasswordHash());
  }

  MallocBuffer k;
  ReadBase64FormField(request, "k", &k, status);
  status.Clear();
  const auto* secret = static_cast<const std::uint8_t*>(details.secret);
  const auto secretLength = static_cast<std::size_t>(details.secretLength);
  if (k.IsEmpty()) {
    out->password = CopyBytes(secret, secretLength);
    out->salt = CopyBytes(hashSalt.Data(), hashSalt.Length());
  } else {
    MallocBuffer s;
    ReadBase64FormField(request, "s", &s, status);
    if (status.code < 0 || s.IsEmpty()) {
      FailStatus(status);
    } else {
      std::uint8_t* password = nullptr;
      std::size_t passwordLength = 0;
      DecryptEnvelope(k.Data(), k.Length(), secret, secretLength, hashSalt.Data(),
                      hashSalt.Length(), &password, &passwordLength, status);
      if (status.code >= 0) {
        out->password = MallocBuffer(password, passwordLength);
        out->salt = std::move(s);
      }
    }
  }
  Wipe(hashSalt);
}

}  // namespace ws::runtime::sysAdmin
