// Time-based identifiers in the layout of RFC 4122 version 1, their text
// form, and the host section names made from them.
// The generator state (last time stamp, clock sequence) is process-wide and
// kept under one process-wide lock: every function may be called from any
// thread, and two calls never yield the same time stamp.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ws::runtime::sysAdmin {

using Guid = std::array<std::uint8_t, 16>;
using GuidNode = std::array<std::uint8_t, 6>;

// 100-ns intervals from 1582-10-15 (the RFC 4122 epoch) to 1601-01-01.
inline constexpr std::uint64_t kGuidEpochTo1601 = 5748192000000000ULL;

// The identifier bytes for a 60-bit time stamp (100-ns intervals since
// 1582-10-15), a 14-bit clock sequence and a node:
//   bytes 0-3 time low, 4-5 time mid, 6-7 time high with version bit 0x1000,
//   each least significant byte first; byte 8 clock sequence bits 8-13 with
//   variant bit 0x80; byte 9 clock sequence bits 0-7; bytes 10-15 the node.
// Bits of timestamp above 63 and of clockSequence above 13 are ignored.
Guid ComposeGuid(std::uint64_t timestamp, std::uint16_t clockSequence, const GuidNode& node);

// The node taken from a list of MAC texts "xx:xx:xx:xx:xx:xx" (hex digits in
// either case): the first entry that is not "00:00:00:00:00:00". When there
// is no such entry, or it does not have exactly that form, the node is
// random from rand(): byte 0 with bit 0x80 set, bytes 1-5 one rand() each.
GuidNode NodeFromMacAddresses(const std::vector<std::string>& macAddresses);

// A new identifier: the current time (monotonic clock, anchored to the wall
// clock at first use), the process's clock sequence (seeded from rand() on
// the first call), and the node from this host's first non-zero MAC address.
// Consecutive calls within one 100-ns tick wait by yielding the processor.
// Exceptions raised while the adapter list is gathered pass to the caller.
Guid GenerateGuid();

// The 38-character text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper-case
// hex: bytes 3,2,1,0 - 5,4 - 7,6 - 8,9 - 10..15.
std::wstring FormatGuid(const Guid& guid);

// A fresh host section name: FormatGuid(GenerateGuid()) with "{" replaced by
// "_" and "}" dropped (37 characters). Raises UnexpectedError "Could not
// generate valid GUID" if the formatted text does not have that shape.
std::string NewHostSectionName();

}  // namespace ws::runtime::sysAdmin
