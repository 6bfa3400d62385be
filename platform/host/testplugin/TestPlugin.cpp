// A plug-in for wshost's own tests. It exports the same six entry points as
// a real service and answers a few methods that exercise every part of the
// runtime:
//   Echo    inputs Text and Number, request variable q, form field f and the
//           posted body's length, as outputs
//   Body    the posted body back as the reply body, MIME from input Mime,
//           status from input Status, header X-Test, and headers that
//           try to forge the framing
//   Auth    the user and secret the runtime reports
//   Seal    the input Text encrypted with the runtime key, as the body
//   Slow    creates the file named by input Marker (if given), sleeps Millis
//           milliseconds, then outputs Done
//   Throw / ThrowUnknown   an exception leaves Run
//   Lifecycle  how often Init ran and whether a manager was handed over
// With WS_TESTPLUGIN_THROW_INIT set, Init throws (after counting). With
// WS_TESTPLUGIN_FINALIZE_FILE set, Finalize writes "finalized" to that file.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "service/host/RequestRuntime.h"
#include "zorv/qor/StringBase.h"

namespace ws::zorvws {
class SysAdminManager;
}

using ws::runtime::connection;
using ws::runtime::RequestObject;
using zorv::qor::WideString;

namespace {

std::atomic<int> initCount{0};
std::atomic<ws::zorvws::SysAdminManager*> manager{nullptr};

WideString Wide(const std::string& ascii) {
  std::wstring w(ascii.begin(), ascii.end());
  return WideString(w.data(), static_cast<std::uint32_t>(w.size()));
}

void OutText(RequestObject* r, const char* name, const std::string& value) {
  WideString v = Wide(value);
  r->SetOutputValue(Wide(name), &v);
}

void OutInt(RequestObject* r, const char* name, std::int32_t value) {
  r->SetOutputValue(Wide(name), &value);
}

std::string Narrow(const WideString& w) {
  std::string out;
  for (std::uint32_t i = 0; i < w.Length(); ++i) {
    out += w[i] < 0x80 ? static_cast<char>(w[i]) : '?';
  }
  return out;
}

std::string PostData(connection conn) {
  std::uint64_t size = 0;
  ReadPostData_C_REST_ZORV_KELWS_(conn, nullptr, &size);
  std::vector<char> buffer(size);
  if (ReadPostData_C_REST_ZORV_KELWS_(conn, buffer.data(), &size) != 0) return "(failed)";
  return std::string(buffer.data(), size);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void KelWSSysAdminInit() {
  ++initCount;
  if (std::getenv("WS_TESTPLUGIN_THROW_INIT") != nullptr) {
    throw std::runtime_error("test plug-in refuses to start");
  }
}

__attribute__((visibility("default"))) void KelWSSysAdminSetSysAdminManager(
    ws::zorvws::SysAdminManager* m) {
  manager = m;
}

__attribute__((visibility("default"))) void KelWSSysAdminPause() {}
__attribute__((visibility("default"))) void KelWSSysAdminResume() {}

__attribute__((visibility("default"))) void KelWSSysAdminFinalize() {
  if (const char* path = std::getenv("WS_TESTPLUGIN_FINALIZE_FILE")) {
    if (std::FILE* f = std::fopen(path, "w")) {
      std::fputs("finalized\n", f);
      std::fclose(f);
    }
  }
}

__attribute__((visibility("default"))) void KelWSSysAdminRun(RequestObject* request,
                                                             connection conn) {
  const std::string method = Narrow(*request->GetMethodName());
  if (method == "Echo") {
    WideString text = Wide("(unset)");
    std::int32_t number = -7;
    request->ReadInputValue(Wide("Text"), &text);
    request->ReadInputValue(Wide("Number"), &number);
    request->SetOutputValue(Wide("Text"), &text);
    OutInt(request, "Number", number);

    std::uint64_t size = 0;
    std::string query = "(none)";
    if (ReadRequestVariable_C_REST_ZORV_KELWS_(conn, "q", nullptr, &size) != 0 && size > 0) {
      std::vector<char> buffer(size);
      if (ReadRequestVariable_C_REST_ZORV_KELWS_(conn, "q", buffer.data(), &size) == 0)
        query = buffer.data();
    }
    OutText(request, "Query", query);

    size = 0;
    std::string form = "(none)";
    if (ReadFormData_C_REST_ZORV_KELWS_(conn, "f", nullptr, &size) == 0) {
      std::vector<char> buffer(size);
      if (ReadFormData_C_REST_ZORV_KELWS_(conn, "f", buffer.data(), &size) == 0)
        form = std::string(buffer.data(), size - 1);
    }
    OutText(request, "Form", form);
    OutInt(request, "PostLength", static_cast<std::int32_t>(PostData(conn).size()));
  } else if (method == "Body") {
    WideString mime;
    std::int32_t status = 0;
    request->ReadInputValue(Wide("Mime"), &mime);
    request->ReadInputValue(Wide("Status"), &status);
    if (status != 0) SetHTTPResponseCode_ZORV_KELWS_(conn, status);
    if (!mime.IsEmpty()) SetHTTPResponseMimeType_C_REST_ZORV_KELWS_(conn, Narrow(mime).c_str());
    SetHTTPHeaderNameValue_C_REST_ZORV_KELWS_(conn, "X-Test", "yes");
    // Headers a plug-in must not be able to forge.
    SetHTTPHeaderNameValue_C_REST_ZORV_KELWS_(conn, "Content-Length", "999");
    SetHTTPHeaderNameValue_C_REST_ZORV_KELWS_(conn, "X-Split", "a\r\nInjected: yes");
    SetHTTPHeaderNameValue_C_REST_ZORV_KELWS_(conn, "Bad Name", "x");
    std::string body = PostData(conn);
    WriteOutput_C_REST_ZORV_KELWS_(conn, body.data(), static_cast<std::int32_t>(body.size()));
    FlushOutput_ZORV_KELWS_(conn);
  } else if (method == "Auth") {
    char* user = nullptr;
    unsigned char* secret = nullptr;
    std::uint64_t secretLength = 0;
    if (GetAuthDetails_C_REST_ZORV_KELWS_(conn, &user, nullptr, nullptr, nullptr, nullptr, &secret,
                                          &secretLength) != 0) {
      SetHTTPResponseCode_ZORV_KELWS_(conn, 500);
      return;
    }
    OutText(request, "User", user != nullptr ? user : "(none)");
    OutText(request, "Secret",
            std::string(reinterpret_cast<const char*>(secret), secret ? secretLength : 0));
    std::free(user);
    std::free(secret);
  } else if (method == "Seal") {
    WideString text;
    request->ReadInputValue(Wide("Text"), &text);
    std::string plain = Narrow(text);
    unsigned char* key = nullptr;
    std::uint64_t keyLength = 0;
    unsigned char* sealed = nullptr;
    std::uint64_t sealedLength = 0;
    if (GetEncryptKey_C_REST_ZORV_KELWS_(conn, &key, &keyLength) != 0 ||
        Encrypt_C_REST_ZORV_KELWS_(conn, key, static_cast<std::int32_t>(keyLength),
                                   reinterpret_cast<const unsigned char*>(plain.data()),
                                   static_cast<std::int32_t>(plain.size()), &sealed,
                                   &sealedLength) != 0) {
      std::free(key);
      SetHTTPResponseCode_ZORV_KELWS_(conn, 500);
      return;
    }
    unsigned char* opened = nullptr;
    std::uint64_t openedLength = 0;
    bool roundTrip = Decrypt_C_REST_ZORV_KELWS_(conn, key, static_cast<std::int32_t>(keyLength),
                                                sealed, static_cast<std::int32_t>(sealedLength),
                                                &opened, &openedLength) == 0 &&
                     std::string(reinterpret_cast<const char*>(opened), openedLength) == plain;
    SetHTTPHeaderNameValue_C_REST_ZORV_KELWS_(conn, "X-Round-Trip", roundTrip ? "ok" : "failed");
    WriteOutput_C_REST_ZORV_KELWS_(conn, sealed, static_cast<std::int32_t>(sealedLength));
    std::free(key);
    std::free(sealed);
    std::free(opened);
  } else if (method == "Slow") {
    std::int32_t millis = 0;
    WideString marker;
    request->ReadInputValue(Wide("Millis"), &millis);
    request->ReadInputValue(Wide("Marker"), &marker);
    if (!marker.IsEmpty()) {
      if (std::FILE* f = std::fopen(Narrow(marker).c_str(), "w")) std::fclose(f);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(millis));
    OutText(request, "Done", "yes");
  } else if (method == "Throw") {
    throw std::runtime_error("deliberate failure in Run");
  } else if (method == "ThrowUnknown") {
    throw 42;
  } else if (method == "Lifecycle") {
    OutInt(request, "InitCount", initCount.load());
    OutInt(request, "HasManager", manager.load() != nullptr ? 1 : 0);
  } else {
    SetHTTPResponseCode_ZORV_KELWS_(conn, 400);
  }
}

}  // extern "C"
