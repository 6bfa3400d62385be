// IPAddress text: what parses prints in a form that parses to the same
// address and scope and prints the same again; the printed form is one the
// C library reads to the same bytes. Narrow and wide parsing agree on ASCII
// text (the wide form takes ASCII only; a narrow scope name is whatever the
// kernel resolves, e.g. "lo:<any bytes>" names the alias of "lo").
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zorv/qor/StringBase.h"
#include "zorv/qor/osdep/IPAddress.h"

using zorv::qor::NarrowString;
using zorv::qor::WideString;
using zorv::qor::osdep::IPAddress;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 128) return 0;
  const NarrowString text(reinterpret_cast<const char*>(data), static_cast<std::uint32_t>(size));
  WideString wide;
  for (std::size_t i = 0; i < size; ++i) wide += static_cast<wchar_t>(data[i]);
  IPAddress address;
  IPAddress fromWide;
  const bool parsed = IPAddress::TryParse(text, address);
  bool ascii = true;
  for (std::size_t i = 0; i < size; ++i) ascii = ascii && data[i] != 0 && data[i] <= 0x7E;
  if (ascii && IPAddress::TryParse(wide, fromWide) != parsed) std::abort();
  if (!parsed) {
    if (address.GetFamily() != IPAddress::FamilyNone) std::abort();
    return 0;
  }
  if (ascii && (fromWide != address || fromWide.ScopeId() != address.ScopeId())) std::abort();
  const NarrowString printed = address.ToString();
  IPAddress again;
  if (!IPAddress::TryParse(printed, again)) std::abort();
  if (again != address || again.ScopeId() != address.ScopeId()) std::abort();
  if (!(again.ToString() == printed)) std::abort();
  if (address.GetFamily() == IPAddress::FamilyNone) return 0;
  std::string plain(printed.CStr(), printed.Length());
  const std::size_t percent = plain.find('%');
  if (percent != std::string::npos) plain.resize(percent);
  unsigned char bytes[16];
  const int family = address.GetFamily() == IPAddress::FamilyIPv4 ? AF_INET : AF_INET6;
  if (inet_pton(family, plain.c_str(), bytes) != 1) std::abort();
  if (std::memcmp(bytes, address.Bytes(), family == AF_INET ? 4 : 16) != 0) std::abort();
  return 0;
}
