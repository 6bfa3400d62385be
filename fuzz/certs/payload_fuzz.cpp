// Reads fuzz input as a bundle payload. Whatever is accepted must write back
// to exactly the bytes that were read (everything but what follows the third
// object block).
#include <cstdlib>
#include <cstring>
#include <exception>

#include "certs/CertificateBundle.h"
#include "fuzz/certs/FuzzAuthObjects.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzcerts::Factory factory;
  ws::runtime::sysAdmin::CertificateBundle bundle;
  try {
    ws::runtime::sysAdmin::DeserializeBundlePayload(data, size, &factory, bundle);
  } catch (const std::exception&) {
    return 0;
  }
  const ws::runtime::sysAdmin::MallocBuffer again =
      ws::runtime::sysAdmin::SerializeBundlePayload(bundle);
  if (again.Length() > size || std::memcmp(again.Data(), data, again.Length()) != 0) std::abort();
  return 0;
}
