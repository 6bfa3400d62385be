// "GetZorvWebCer": the store's files and the library's data packed into
// one encrypted bundle, the reply body.
#include <cstdint>
#include <exception>
#include <new>

#include "certs/CertificateBundle.h"
#include "certs/CertificateCommands.h"
#include "certs/CommandFailure.h"
#include "certs/Envelope.h"
#include "certs/StatusFailure.h"
#include "certs/StoreFiles.h"
#include "protocol/ResultCode.h"
#include "zorv/qor/NumericCast.h"

namespace ws::runtime::sysAdmin {
namespace {

using certificates::CheckRequest;
using certificates::CommandFailure;
using certificates::SendFailure;
using zorv::qor::StatusChain;

// CheckRequest for the export; false when a reply was sent.
bool Prepare(CertificateRequest& request, const AuthLibraryAccess& auth, int* options,
             BundleCredentials* credentials, StatusChain& status) {
  try {
    CheckRequest(request, auth, options, credentials, status);
    return true;
  } catch (const CommandFailure& failure) {
    SendFailure(request, failure);
    return false;
  }
}

}  // namespace

void ExportCertificates(CertificateRequest& request, const AuthLibraryAccess& auth) {
  StatusChain status(0);
  int options = 0;
  BundleCredentials credentials;
  if (!Prepare(request, auth, &options, &credentials, status)) return;

  CertificateBundle bundle;
  if ((options & kIncludeCertificates) != 0) {
    certificates::AddStoreFiles(request, bundle, certificates::CertificateDirectory());
  }
  if ((options & kIncludeAuthData) != 0) {
    AuthDataObject* objects[3] = {nullptr, nullptr, nullptr};
    AuthDataManager* manager = auth.access->GetDataManager();
    if (manager == nullptr) {
      FailStatus(status);
    } else {
      manager->ExportData(&objects[0], &objects[1], &objects[2], status);
    }
    if (status.code >= 0) {
      bundle.first = AuthDataRef(objects[0]);
      bundle.second = AuthDataRef(objects[1]);
      bundle.third = AuthDataRef(objects[2]);
    }
    for (AuthDataObject* object : objects) {
      if (object != nullptr) object->Release();
    }
    if (status.code < 0) {
      request.SendResultError(503, kAuthenticationLibraryError);
      return;
    }
  }

  // The container is written behind room for the envelope's vector and
  // encrypted where it is: one buffer of about the compressed size is all
  // that is left once the payload is compressed.
  MallocBuffer body;
  try {
    body = WriteBundleContainerInto(bundle, kEnvelopeBlockLength, kEnvelopeBlockLength);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    request.SendResultError(500, kSerializationError);
    return;
  }
  bundle.Clear();

  EncryptEnvelopeInPlace(body, credentials.password.Data(), credentials.password.Length(),
                         credentials.salt.Data(), credentials.salt.Length(), status);
  if (status.code < 0) {
    request.SendResultError(500, kFatalError);
    return;
  }
  const std::int32_t length =
      zorv::qor::NumericCast<std::int32_t>(static_cast<std::uint64_t>(body.Length()));
  request.WriteOutput(body.Data(), length);
}

}  // namespace ws::runtime::sysAdmin
