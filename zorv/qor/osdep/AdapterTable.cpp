#include "zorv/qor/osdep/AdapterTable.h"

#include <cstdio>

namespace zorv::qor::osdep {

const wchar_t kNoMacAddress[] = L"00:00:00:00:00:00";

WideString FormatMacAddress(const uint8_t* bytes) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2],
                bytes[3], bytes[4], bytes[5]);
  return WideString(text);
}

void AdapterTable::AddAddress(const NarrowString& name, const IPAddress& address) {
  adapters_[name].addresses.push_back(address);
}

void AdapterTable::SetMacAddress(const NarrowString& name, const WideString& mac) {
  adapters_[name].mac = mac;
}

void AdapterTable::AppendRows(Vector<WideString>& macs, Vector<IPAddress>& addresses) const {
  for (const auto& [name, adapter] : adapters_) {
    if (adapter.mac.EqualsNoCase(kNoMacAddress)) continue;
    if (adapter.addresses.empty()) {
      macs.PushBack(adapter.mac);
      addresses.PushBack(IPAddress());
      continue;
    }
    for (const IPAddress& address : adapter.addresses) {
      macs.PushBack(adapter.mac);
      addresses.PushBack(address);
    }
  }
}

Vector<WideString> DistinctMacAddresses(const Vector<WideString>& macList) {
  Vector<WideString> distinct;
  for (const WideString& mac : macList) {
    if (mac.EqualsNoCase(kNoMacAddress)) continue;
    bool seen = false;
    for (const WideString& kept : distinct) {
      if (kept.EqualsNoCase(mac)) {
        seen = true;
        break;
      }
    }
    if (!seen) distinct.PushBack(mac);
  }
  return distinct;
}

}  // namespace zorv::qor::osdep
