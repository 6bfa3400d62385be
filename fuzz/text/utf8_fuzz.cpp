// UTF-8 of any bytes: decoded and encoded again it gives the same bytes, or
// decoding raises InvalidSequence. The same bytes read as a serialized wide
// string either give a string whose serialized form is the bytes consumed,
// or fail leaving string and cursor as they were.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zorv/qor/Exception.h"
#include "zorv/qor/StringBase.h"
#include "zorv/qor/Utf8ToWide.h"
#include "zorv/qor/WideToUtf8.h"

using namespace zorv::qor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* first = reinterpret_cast<const char*>(data);
  const char* last = first + size;
  bool valid = true;
  std::uint32_t count = 0;
  try {
    count = CountUtf8CodePoints(first, last);
  } catch (const exception::InvalidSequence&) {
    valid = false;
  }
  try {
    const WideString wide = Utf8ToWideString(first, last);
    if (!valid || wide.Length() != count) std::abort();
    const NarrowString back = WideToUtf8String(wide);
    if (back.Length() != size || (size > 0 && std::memcmp(back.CStr(), first, size) != 0))
      std::abort();
    if (CountUtf8Bytes(wide.CStr(), wide.CStr() + wide.Length(), 0xFFFFFFFFu) != size) std::abort();
  } catch (const exception::InvalidSequence&) {
    if (valid) std::abort();
  }

  WideString read(L"untouched");
  const unsigned char* cursor = data;
  const unsigned char* end = data + size;
  try {
    read.Deserialize(cursor, end);
  } catch (const exception::DeserializationError&) {
    if (cursor != data || !(read == WideString(L"untouched"))) std::abort();
    return 0;
  } catch (const exception::InvalidSequence&) {
    if (cursor != data || !(read == WideString(L"untouched"))) std::abort();
    return 0;
  }
  const std::size_t consumed = static_cast<std::size_t>(cursor - data);
  if (read.GetSerializedSize() != consumed) std::abort();
  std::vector<unsigned char> out(consumed);
  unsigned char* writer = out.data();
  read.Serialize(writer, out.data() + out.size());
  if (writer != out.data() + consumed || std::memcmp(out.data(), data, consumed) != 0) std::abort();
  return 0;
}
