// AdapterTable: the network adapters met while enumerating the host's
// interfaces, keyed by interface name (letter case ignored), each with its
// MAC text and IP addresses in the order they were met. HostInfo builds one
// per refresh; the MAC text helpers live here as well.
// Thread safety: a table belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "zorv/qor/StringBase.h"
#include "zorv/qor/Vector.h"
#include "zorv/qor/osdep/IPAddress.h"

namespace zorv::qor::osdep {

// The MAC text of an adapter without a hardware address.
extern const wchar_t kNoMacAddress[];  // L"00:00:00:00:00:00"

// The first 6 bytes as 17 characters of lower-case hexadecimal pairs joined
// by ':' ("00:0c:29:aa:bb:01").
WideString FormatMacAddress(const uint8_t* bytes);

class AdapterTable {
 public:
  // Adds address to the adapter name (creating it with kNoMacAddress).
  void AddAddress(const NarrowString& name, const IPAddress& address);
  // Sets the adapter's MAC text (creating the adapter when needed).
  void SetMacAddress(const NarrowString& name, const WideString& mac);

  // Appends one row per address (MAC text, address) of every adapter whose
  // MAC is not kNoMacAddress, adapters in name order; an adapter without
  // addresses gives one row with the empty address. Adapters with the
  // all-zero MAC give no rows.
  void AppendRows(Vector<WideString>& macs, Vector<IPAddress>& addresses) const;

 private:
  struct LessNoCase {
    bool operator()(const NarrowString& a, const NarrowString& b) const { return a.LessNoCase(b); }
  };
  struct Adapter {
    WideString mac{kNoMacAddress};
    std::vector<IPAddress> addresses;
  };
  std::map<NarrowString, Adapter, LessNoCase> adapters_;
};

// The texts of macList that are not kNoMacAddress, each once (both tests
// ignore letter case), in the order of their first appearance.
Vector<WideString> DistinctMacAddresses(const Vector<WideString>& macList);

}  // namespace zorv::qor::osdep
