#include "service/ApiKeyCommands.h"

#include "service/ApiKeyText.h"
#include "service/ChangeRecording.h"
#include "service/Commands.h"
#include "service/SysAdminContext.h"
#include "zorv/qor/Base64.h"
#include "zorv/qor/Exception.h"
#include "zorv/qor/NumericCast.h"
#include "zorv/qor/StatusChain.h"

namespace ws::runtime::sysAdmin {
namespace {

using ws::zorvws::SysAdminManager;
using zorv::qor::NarrowString;
using zorv::qor::NumericCast;
using zorv::qor::StatusChain;

constexpr std::int32_t kOk = 200;
constexpr std::int32_t kBadRequest = 400;
constexpr std::int32_t kInternalError = 500;

// Every way out of a command but an exception ends with its bare status and
// the reply sent.
void Reply(connection conn, std::int32_t status) {
  SetHTTPResponseCode_ZORV_KELWS_(conn, status);
  FlushOutput_ZORV_KELWS_(conn);
}

std::int32_t EncryptedApiKey(connection conn, SysAdminManager& manager) {
  NarrowString first;
  NarrowString second;
  SecretWipe wipeFirst(first);
  SecretWipe wipeSecond(second);
  std::int32_t number = 0;
  {
    StatusChain status(0);
    manager.GetWSAPIKey(first, second, number, status);
    if (status.Failed()) return kBadRequest;
  }

  RuntimeBuffer<unsigned char> key(RuntimeBuffer<unsigned char>::kSecret);
  if (!GetRequestEncryptionKey(conn, key)) return kBadRequest;

  NarrowString text;
  SecretWipe wipeText(text);
  AppendApiKeyText(first, second, number, text);
  number = 0;

  RuntimeBuffer<unsigned char> encrypted(RuntimeBuffer<unsigned char>::kPlain);
  const std::int32_t result = Encrypt_C_REST_ZORV_KELWS_(
      conn, key.Data(), NumericCast<std::int32_t>(key.Length()),
      reinterpret_cast<const unsigned char*>(text.CStr()), NumericCast<std::int32_t>(text.Length()),
      encrypted.Out(), encrypted.LengthOut());
  if (result != 0) return kBadRequest;
  WriteOutput_C_REST_ZORV_KELWS_(conn, encrypted.Data(),
                                 NumericCast<std::int32_t>(encrypted.Length()));
  return kOk;
}

// The "_d" request variable, or false when it is missing or empty.
bool ReadKeyVariable(connection conn, NarrowString& text) {
  std::uint64_t size = 0;
  if (ReadRequestVariable_C_REST_ZORV_KELWS_(conn, "_d", nullptr, &size) == 0 || size == 0) {
    return false;
  }
  text.Resize(NumericCast<std::uint32_t>(size - 1), '\0');
  return ReadRequestVariable_C_REST_ZORV_KELWS_(conn, "_d", text.At(0), &size) == 0;
}

std::int32_t StoreApiKey(connection conn, SysAdminManager& manager) {
  NarrowString text;
  if (!ReadKeyVariable(conn, text)) return kBadRequest;

  const char* textBegin = text.CStr();
  const char* textEnd = textBegin + text.Length();
  const std::size_t decodedLength = zorv::qor::Base64DecodedLength(textBegin, textEnd);
  if (decodedLength == 0 || decodedLength == zorv::qor::kBase64InvalidLength) return kBadRequest;
  NarrowString sealed(NumericCast<std::uint32_t>(decodedLength), '\0');
  unsigned char* sealedBytes = reinterpret_cast<unsigned char*>(sealed.At(0));
  // A text that is not clean URL-safe Base64 would decrypt as partly-zero
  // bytes; refuse it before it reaches the cipher.
  if (zorv::qor::Base64Decode(textBegin, textEnd, sealedBytes, sealedBytes + decodedLength,
                              zorv::qor::Base64UrlSafe) != 0) {
    return kBadRequest;
  }

  RuntimeBuffer<unsigned char> key(RuntimeBuffer<unsigned char>::kSecret);
  if (!GetRequestEncryptionKey(conn, key)) return kBadRequest;

  RuntimeBuffer<unsigned char> plain(RuntimeBuffer<unsigned char>::kSecret);
  const std::int32_t result = Decrypt_C_REST_ZORV_KELWS_(
      conn, key.Data(), NumericCast<std::int32_t>(key.Length()), sealedBytes,
      NumericCast<std::int32_t>(sealed.Length()), plain.Out(), plain.LengthOut());
  if (result != 0) return kBadRequest;

  NarrowString first;
  NarrowString second;
  SecretWipe wipeFirst(first);
  SecretWipe wipeSecond(second);
  std::int32_t number = 0;
  if (ParseApiKeyText(reinterpret_cast<const char*>(plain.Data()),
                      NumericCast<std::uint32_t>(plain.Length()), first, second,
                      number) != ApiKeyParse::kOk) {
    return kBadRequest;
  }
  plain.Release();

  const std::unique_ptr<ChangeJournal::Pending> pending = BeginChange(
      conn, OpenJournal(), "SetWSAPIKey", ChangeKind::kApiKey, std::string(), "API key changed");
  if (!pending) return kInternalError;
  StatusChain status(0);
  manager.SetWSAPIKey(first, second, number, status);
  if (status.Failed()) return kBadRequest;
  pending->Commit();
  return kOk;
}

// Runs one key operation and answers with its status; a key text that does
// not convert is a bad request like every other failure.
void RunKeyCommand(connection conn, std::int32_t (*operation)(connection, SysAdminManager&)) {
  SysAdminManager* manager = RequireManager(conn);
  if (manager == nullptr) {
    FlushOutput_ZORV_KELWS_(conn);
    return;
  }
  std::int32_t status = kBadRequest;
  try {
    status = operation(conn, *manager);
  } catch (const zorv::qor::exception::UnableToConvert&) {
    status = kBadRequest;
  }
  Reply(conn, status);
}

}  // namespace

bool GetRequestEncryptionKey(connection conn, RuntimeBuffer<unsigned char>& key) {
  RuntimeBuffer<char> userName(RuntimeBuffer<char>::kPlain);
  if (GetAuthDetails_C_REST_ZORV_KELWS_(conn, userName.Out(), nullptr, nullptr, nullptr, nullptr,
                                        key.Out(), key.LengthOut()) != 0) {
    return false;
  }
  if (userName.Data() == nullptr) {
    key.Release();
    if (GetEncryptKey_C_REST_ZORV_KELWS_(conn, key.Out(), key.LengthOut()) != 0) return false;
  }
  return key.Data() != nullptr && key.Length() != 0;
}

void GetWSAPIKeyCommand(RequestObject&, connection conn) { RunKeyCommand(conn, EncryptedApiKey); }

void SetWSAPIKeyCommand(RequestObject&, connection conn) { RunKeyCommand(conn, StoreApiKey); }

}  // namespace ws::runtime::sysAdmin
