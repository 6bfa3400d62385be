// The certificate store commands: "GetZorvWebCer" packs the server's key and
// certificate files (and, on request, the authentication library's data) into
// an encrypted bundle that becomes the reply body; "SetZorvWebCer" takes such
// a bundle from a posted form and installs it.
//
// The commands reach the request only through CertificateRequest, so that the
// plug-in binds them to its runtime and tests to a stand-in. They keep no
// state between calls and may run on several request threads at once; the
// commits of two imports are serialised (a lock file in the certificate store
// directory), so each lands whole and the last one wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "certs/AuthLibraryInterface.h"
#include "certs/MallocBuffer.h"
#include "protocol/ResultCode.h"
#include "zorv/qor/StatusChain.h"

namespace ws::runtime::sysAdmin {

// Bits of the "options" form field.
constexpr int kIncludeCertificates = 1;
constexpr int kIncludeAuthData = 2;

// Whether an import writes a bundle file of this name into the store: the
// name ends in ".key" or ".cer" (exact letter case), holds no '/', no backslash
// and no control character (U+0000 to U+001F, U+007F to U+009F), and does
// not begin like the store's own staged, record or lock files
// (HasCommitFilePrefix). Clients that unpack a bundle use the same rule.
bool IsStoreFileName(const zorv::qor::WideString& name);

// Whether an export can carry a bundle of fileCount files whose payload is
// payloadSize bytes: at most kMaxBundleFiles files, and an envelope that,
// however badly the payload compresses, stays below 2^31 bytes (the reply
// body's limit).
bool ExportCanCarry(std::uint64_t fileCount, std::uint64_t payloadSize);

// What the commands need of one request.
class CertificateRequest {
 public:
  virtual ~CertificateRequest() = default;
  // The runtime's form-field read: with *size 0, a non-negative result sets
  // *size to the text length plus 1; with a buffer of *size bytes the text is
  // copied NUL-terminated. Negative: no such field.
  virtual std::int32_t ReadFormData(const char* field, char* buffer, std::uint64_t* size) = 0;
  // The logged-in user: malloc'd name and secret (null without a user).
  // Non-zero: failure. The caller frees what comes back.
  virtual std::int32_t GetAuthDetails(char** userName, unsigned char** secret,
                                      std::uint64_t* secretLength) = 0;
  // Appends length bytes to the reply body.
  virtual std::int32_t WriteOutput(const void* bytes, std::int32_t length) = 0;
  // Error reply: status plus "Reason-Phrase" with the generic result text
  // "Internal server error. Result <code>. Message: <text of code>".
  virtual void SendResultError(std::int32_t httpStatus, ResultCode resultCode) = 0;
  // Error reply with a literal "Reason-Phrase".
  virtual void SendHttpError(std::int32_t httpStatus, const char* reasonPhrase) = 0;
  // One line for the host's log: what a command left out or refused and
  // why (never a secret). The default writes "SysAdmin: <line>" to standard
  // error, which the host keeps as its log, in one write.
  virtual void LogNotice(const std::string& line);
  // The bytes of a Base64 text in the standard (urlSafe false) or URL-safe
  // alphabet: empty for a text of invalid length; bytes a bad character
  // kept from being decoded are 0.
  virtual MallocBuffer DecodeBase64(const char* begin, const char* end, bool urlSafe) = 0;
  // Decodes text[0, length) over itself when the codec can do so for this
  // text: true with the bytes at text[0, *decodedLength), the same bytes
  // DecodeBase64 gives. False when it cannot; text may then be overwritten.
  // The default never can.
  virtual bool DecodeBase64InPlace(char* text, std::size_t length, bool urlSafe,
                                   std::size_t* decodedLength) {
    (void)text;
    (void)length;
    (void)urlSafe;
    (void)decodedLength;
    return false;
  }
  // Told, once an import has replaced the store's files, of each file it
  // wrote into the certificate directory: its name there and the bytes it
  // now holds (valid for the call only). The default ignores it.
  virtual void StoreFileReplaced(const std::string& nameOnDisk, const std::uint8_t* bytes,
                                 std::size_t length) {
    (void)nameOnDisk;
    (void)bytes;
    (void)length;
  }
};

// The authentication library as the commands see it: both interfaces lent,
// loaded tells whether the bridge got them.
struct AuthLibraryAccess {
  bool loaded = false;
  AuthAccessInterface* access = nullptr;
  AuthObjectFactory* factory = nullptr;
  // Optional (version 1240): null when the library cannot stage its data
  // for the import's own commit.
  AuthImportStaging* staging = nullptr;
};

// The library held by the bridge (AuthBridge.h).
AuthLibraryAccess CurrentAuthLibrary() noexcept;

// Password and salt of one bundle. Both are wiped when released.
struct BundleCredentials {
  MallocBuffer password;
  MallocBuffer salt;
  std::string user;  // the logged-in user who asked
  BundleCredentials() = default;
  BundleCredentials(BundleCredentials&&) = default;
  BundleCredentials& operator=(BundleCredentials&&) = default;
  ~BundleCredentials();
};

// Reads the form field and decodes it as URL-safe Base64 into *out. Fails
// (status.code -1, *out unchanged) when the field is missing or its text is
// empty. Does nothing when status.code is already negative.
void ReadBase64FormField(CertificateRequest& request, const char* field, MallocBuffer* out,
                         zorv::qor::StatusChain& status);

// Reads "options" (at most 9 characters, decimal, leading digits count).
// Returns 0 with *options set when the field could be read, otherwise a
// negative or positive result with *options unchanged.
std::int32_t ReadBundleOptions(CertificateRequest& request, int* options);

// The bundle password and salt of the request: without "k", the user's
// secret and the salt of the user's stored password hash; with "k" and "s",
// the password decrypted from "k" (an envelope under the secret and hash
// salt) and the bytes of "s". status.code -5: no logged-in user or secret;
// -1: the user cannot be found, "s" is missing, or "k" does not decrypt.
void GetBundleCredentials(CertificateRequest& request, const AuthLibraryAccess& auth,
                          BundleCredentials* out, zorv::qor::StatusChain& status);

// The two commands. Every failure is answered through request (status and
// "Reason-Phrase"); success writes the envelope as body (export) or nothing
// (import). Exceptions from listing or reading the store files, from the
// library's ExportData, or std::bad_alloc leave the call.
//
// The export takes the store's "*.key" and "*.cer" entries that are regular
// files: each is opened without following a symbolic link and checked on
// the open descriptor, so that a link planted in the store (or an entry
// swapped for one) never brings another file into the bundle. Links and
// other entries are left out, each named in the log (LogNotice).
//
// The import reads and checks the whole bundle before it replaces any file;
// bundle files whose names IsStoreFileName refuses are skipped, and a name
// the character set cannot carry, or longer than the file system takes,
// fails the import (500, Result 11) and removes what it had staged. Every file of the import, the
// store's and, with a library that offers staging, the library's, is written
// in full beside its target and the whole set is then replaced in one
// commit (FileSetCommit, the record in the certificate store directory), so
// a failure answers an error with every old file in place and a crash
// leaves the old set or the new one. When the directory exists, that
// writing starts while the decompressed bundle is still being read; a
// bundle that then fails its checks removes those files again. Library data the library
// refuses (kAuthDataRefused: no usable user, or the requesting user missing
// from it) answers 500 with Result 12. An import after which the store
// would hold more than an export can carry (ExportCanCarry, counting the
// store's files as the export takes them, the bundle's in their place, and
// the library's data the bundle brings) is refused with 500, Result 11, and
// a log line, before any file is replaced; the check runs under the commit
// lock, so two imports cannot pass it together.
void ExportCertificates(CertificateRequest& request, const AuthLibraryAccess& auth);
void ImportCertificates(CertificateRequest& request, const AuthLibraryAccess& auth);

// Finishes an import that a crash interrupted (a commit record in the store
// directory) and removes staged files left without a record, the library's
// too: those of processes that are gone, and this process's own with
// includeOwnProcess (at start-up, when none of its imports is under way).
// Never throws.
void RecoverCertificateStore(const AuthLibraryAccess& auth, bool includeOwnProcess) noexcept;

}  // namespace ws::runtime::sysAdmin
