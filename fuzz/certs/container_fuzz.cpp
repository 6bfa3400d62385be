// Reads fuzz input as a compressed bundle container; it must be refused with
// an exception or read without touching memory it does not own. Accepted
// bundles must write and read back to the same files. The reader that
// works while decompressing must agree with the plain one.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>
#include <vector>

#include "certs/CertificateBundle.h"
#include "fuzz/certs/FuzzAuthObjects.h"

using ws::runtime::sysAdmin::CertificateBundle;

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

// Random bytes rarely inflate, so most of the time the payload inside a
// valid container is mutated and compressed again; the stated room is kept,
// set to the payload size or changed at random.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned int seed) {
  constexpr std::size_t kMaxPayload = 1 << 16;
  std::vector<std::uint8_t> payload(kMaxPayload);
  uLongf produced = payload.size();
  if (seed % 8 == 0 || size < 4 ||
      uncompress(payload.data(), &produced, data + 4, static_cast<uLong>(size - 4)) != Z_OK) {
    return LLVMFuzzerMutate(data, size, maxSize);
  }
  produced = LLVMFuzzerMutate(payload.data(), produced, kMaxPayload / 2);
  std::vector<std::uint8_t> out(4 + compressBound(produced));
  uLongf compressed = out.size() - 4;
  if (compress2(out.data() + 4, &compressed, payload.data(), produced, Z_DEFAULT_COMPRESSION) !=
      Z_OK) {
    return LLVMFuzzerMutate(data, size, maxSize);
  }
  std::uint32_t room;
  std::memcpy(&room, data, 4);
  switch ((seed >> 3) % 4) {
    case 0:
      room = static_cast<std::uint32_t>(produced);
      break;
    case 1:
      room = static_cast<std::uint32_t>(produced + produced / 4096 + produced / 16384 + 11);
      break;
    case 2:
      room ^= 1u << ((seed >> 5) % 32);
      break;
    default:
      break;
  }
  std::memcpy(out.data(), &room, 4);
  const std::size_t total = 4 + compressed;
  if (total > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  std::memcpy(data, out.data(), total);
  return total;
}

namespace {

// The reader that reads while decompressing step by step must end as the
// plain one does: an error of the same type, or the same files.
void CheckReadingWhileDecompressing(const std::uint8_t* data, std::size_t size,
                                    const std::type_info* plainError,
                                    const CertificateBundle* plainBundle) {
  fuzzcerts::Factory factory;
  CertificateBundle bundle;
  ws::runtime::sysAdmin::MallocBuffer owned = ws::runtime::sysAdmin::MallocBuffer::Allocate(size);
  if (size > 0) std::memcpy(owned.Data(), data, size);
  std::size_t seen = 0;
  try {
    ws::runtime::sysAdmin::ReadBundleContainer(
        std::move(owned), &factory, bundle,
        [&](const ws::runtime::sysAdmin::BundleFile&) { ++seen; });
  } catch (const std::exception& e) {
    if (plainError == nullptr || typeid(e) != *plainError) std::abort();
    return;
  }
  if (plainError != nullptr || seen != bundle.files.size() ||
      bundle.files.size() != plainBundle->files.size()) {
    std::abort();
  }
  for (std::size_t i = 0; i < bundle.files.size(); ++i) {
    const auto& a = plainBundle->files[i];
    const auto& b = bundle.files[i];
    if (!(a.name == b.name) || a.data.Length() != b.data.Length() ||
        (a.data.Length() > 0 && std::memcmp(a.data.Data(), b.data.Data(), a.data.Length()) != 0)) {
      std::abort();
    }
  }
  if (static_cast<bool>(bundle.first) != static_cast<bool>(plainBundle->first) ||
      static_cast<bool>(bundle.second) != static_cast<bool>(plainBundle->second) ||
      static_cast<bool>(bundle.third) != static_cast<bool>(plainBundle->third)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzcerts::Factory factory;
  CertificateBundle bundle;
  try {
    ws::runtime::sysAdmin::ReadBundleContainer(data, size, &factory, bundle);
  } catch (const std::exception& e) {
    CheckReadingWhileDecompressing(data, size, &typeid(e), nullptr);
    return 0;
  }
  CheckReadingWhileDecompressing(data, size, nullptr, &bundle);
  const ws::runtime::sysAdmin::MallocBuffer container =
      ws::runtime::sysAdmin::WriteBundleContainer(bundle);
  CertificateBundle back;
  ws::runtime::sysAdmin::ReadBundleContainer(container.Data(), container.Length(), &factory, back);
  if (back.files.size() != bundle.files.size()) std::abort();
  for (std::size_t i = 0; i < back.files.size(); ++i) {
    const auto& a = bundle.files[i];
    const auto& b = back.files[i];
    if (!(a.name == b.name) || a.modified != b.modified || a.data.Length() != b.data.Length() ||
        (a.data.Length() > 0 && std::memcmp(a.data.Data(), b.data.Data(), a.data.Length()) != 0)) {
      std::abort();
    }
  }
  return 0;
}
