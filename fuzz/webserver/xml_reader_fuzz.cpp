// Posts any bytes as a WebServerConfig document to a fixed System
// configuration: either the post succeeds and the result renders (well-formed
// XML or result 1), or the reply is an error and the file is unchanged byte
// for byte.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/webserver/FuzzSystemRoot.h"

namespace {

const char kConfiguration[] =
    "[Default]\nEnabled=True\nPort=80\n"
    "[Hosts]\nDefault=\"Default\"\nDefaultSSL=\"DefaultSSL\"\nh1=\"www.example.com\"\n"
    "[DefaultSSL]\nEnabled=True\nPort=443\nAddress=\"\"\nSSLEnabled=True\n"
    "SSLCertificateFile=\"/etc/cert.pem\"\nSSLCertificateKeyFile=\"/etc/key.pem\"\n"
    "[h1]\nEnabled=True\nPort=8080\nAddress=\"10.0.0.1\"\nSSLEnabled=False\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = fuzzwebserver::SystemIni();
  fuzzwebserver::WriteText(path, kConfiguration);
  const std::int32_t rc = ws::runtime::sysAdmin::WebServerConfiguration(L"System").SetConfigXml(
      reinterpret_cast<const char*>(data), size);
  if (rc == ws::runtime::sysAdmin::kNoError) {
    fuzzwebserver::RenderChecked();
  } else if (fuzzwebserver::ReadText(path) != kConfiguration) {
    std::abort();
  }
  return 0;
}
