// What the two certificate commands share about a request, for their units
// only: the failure that ends a command with its reply, and the checks that
// come first in both (library, options, credentials).
#pragma once

#include <cstdint>

#include "certs/CertificateCommands.h"
#include "certs/MallocBuffer.h"
#include "protocol/ResultCode.h"
#include "zorv/qor/Exception.h"
#include "zorv/qor/StatusChain.h"

namespace ws::runtime::sysAdmin::certificates {

// status.code of a request without a logged-in user or secret.
constexpr std::int32_t kNotPermitted = -5;

// Why a certificate command stops early: the reply it gets, sent in one
// place (SendFailure). Raised by the steps of the commands (Fail); a step
// that handles the errors of what it calls lets this one pass.
class CommandFailure : public zorv::qor::exception::Exception {
 public:
  CommandFailure(std::int32_t status, ResultCode code, const char* phrase = nullptr) noexcept
      : httpStatus(status), resultCode(code), reason(phrase) {}
  const char* what() const noexcept override { return "Certificate command failed"; }

  std::int32_t httpStatus;
  ResultCode resultCode;  // the result code the reply reports, or
  const char* reason;     // a fixed Reason-Phrase instead
};

// Raises CommandFailure for a reply of httpStatus with resultCode.
[[noreturn]] void Fail(std::int32_t httpStatus, ResultCode resultCode);

// Answers the request as failure says.
void SendFailure(CertificateRequest& request, const CommandFailure& failure);

// Steps 1 to 3 of both commands: the library is there, the options are
// valid and the caller's credentials give the bundle password and salt.
// Raises CommandFailure.
void CheckRequest(CertificateRequest& request, const AuthLibraryAccess& auth, int* options,
                  BundleCredentials* credentials, zorv::qor::StatusChain& status);

// Zeroes the bytes of buffer (it keeps its length).
void Wipe(MallocBuffer& buffer);

}  // namespace ws::runtime::sysAdmin::certificates
