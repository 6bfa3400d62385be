// "GetZorvWebCer" and "SetZorvWebCer": binds the certificate commands of
// certs/ to this request's runtime functions, the Base64 codec and the
// shared error reply.
#include "certs/CertificateCommands.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "protocol/ResultCode.h"
#include "service/ChangeRecording.h"
#include "service/Commands.h"
#include "service/SendHttpError.h"
#include "zorv/qor/Base64.h"
#include "zorv/qor/Exception.h"
#include "zorv/qor/osdep/FileLock.h"

namespace ws::runtime::sysAdmin {
namespace {

class RuntimeCertificateRequest : public CertificateRequest {
 public:
  explicit RuntimeCertificateRequest(connection conn) : conn_(conn) {}

  std::int32_t ReadFormData(const char* field, char* buffer, std::uint64_t* size) override {
    return ReadFormData_C_REST_ZORV_KELWS_(conn_, field, buffer, size);
  }
  std::int32_t GetAuthDetails(char** userName, unsigned char** secret,
                              std::uint64_t* secretLength) override {
    return GetAuthDetails_C_REST_ZORV_KELWS_(conn_, userName, nullptr, nullptr, nullptr, nullptr,
                                             secret, secretLength);
  }
  std::int32_t WriteOutput(const void* bytes, std::int32_t length) override {
    return WriteOutput_C_REST_ZORV_KELWS_(conn_, bytes, length);
  }
  void SendResultError(std::int32_t httpStatus, ResultCode resultCode) override {
    failed_ = true;
    ws::runtime::sysAdmin::SendHttpError(
        conn_, httpStatus, FormatResultMessage(ResultMessage::kGeneric, resultCode).c_str());
  }
  void SendHttpError(std::int32_t httpStatus, const char* reasonPhrase) override {
    failed_ = true;
    ws::runtime::sysAdmin::SendHttpError(conn_, httpStatus, reasonPhrase);
  }
  MallocBuffer DecodeBase64(const char* begin, const char* end, bool urlSafe) override {
    const std::size_t length = zorv::qor::Base64DecodedLength(begin, end);
    if (length == 0 || length == zorv::qor::kBase64InvalidLength) return MallocBuffer();
    MallocBuffer out = MallocBuffer::Allocate(length);
    zorv::qor::Base64DecodeBytes(begin, end,
                                 urlSafe ? zorv::qor::Base64UrlSafe : zorv::qor::Base64Standard,
                                 out.Data(), length);
    return out;
  }
  bool DecodeBase64InPlace(char* text, std::size_t length, bool urlSafe,
                           std::size_t* decodedLength) override {
    // Only clean text; anything else needs the general codec's rules.
    return zorv::qor::Base64DecodeCleanInPlace(
        text, length, urlSafe ? zorv::qor::Base64UrlSafe : zorv::qor::Base64Standard,
        decodedLength);
  }

  void StoreFileReplaced(const std::string& nameOnDisk, const std::uint8_t* bytes,
                         std::size_t length) override {
    try {
      replaced_["server_certs/" + nameOnDisk] =
          StoreFileSide(std::string_view(reinterpret_cast<const char*>(bytes), length));
    } catch (...) {
      replacedComplete_ = false;
    }
  }

  // Whether the command answered with an error.
  bool Failed() const { return failed_; }
  // The store files the import replaced, as StoreFilesNow would read them
  // back; empty when one of them could not be recorded.
  FileStates ReplacedFiles() const { return replacedComplete_ ? replaced_ : FileStates(); }

 private:
  connection conn_;
  bool failed_ = false;
  FileStates replaced_;
  bool replacedComplete_ = true;
};

const char* ImportSummary(int options) {
  switch (options) {
    case kIncludeCertificates:
      return "Imported certificates";
    case kIncludeAuthData:
      return "Imported auth data";
    default:
      return "Imported certificates and auth data";
  }
}

}  // namespace

void GetZorvWebCerCommand(RequestObject&, connection conn) {
  RuntimeCertificateRequest request(conn);
  ExportCertificates(request, CurrentAuthLibrary());
}

void SetZorvWebCerCommand(RequestObject&, connection conn) {
  RuntimeCertificateRequest request(conn);
  // The journal sees the store before and after the import; a request the
  // import will refuse for its options is not journalled at all.
  int options = 0;
  if (ReadBundleOptions(request, &options) != kNoError) {
    ImportCertificates(request, CurrentAuthLibrary());
    return;
  }
  const ChangeJournal journal = OpenJournal();
  std::unique_ptr<zorv::qor::osdep::FileLock> lock;
  try {
    lock = journal.LockChange("import");
  } catch (const zorv::qor::exception::Exception&) {
    request.SendResultError(500, kFileSystemError);
    return;
  }
  const FileStates before = StoreFilesNow();
  const std::unique_ptr<ChangeJournal::Pending> pending =
      BeginChange(conn, journal, "SetZorvWebCer", ChangeKind::kImport, std::string(),
                  ImportSummary(options), PairFiles(before, FileStates()));
  if (!pending) return;
  ImportCertificates(request, CurrentAuthLibrary());
  if (request.Failed()) return;
  // The files the import wrote are digested from the bytes it held; the
  // others are read again.
  const std::vector<ChangedFile> files = PairFiles(before, StoreFilesNow(request.ReplacedFiles()));
  pending->Commit(&files);
}

}  // namespace ws::runtime::sysAdmin
