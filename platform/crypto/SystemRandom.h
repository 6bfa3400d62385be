// Bytes from the operating system's random source (getrandom), for salts,
// nonces and keys of the platform programs.
// Thread safety: may be called from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorv::platform::crypto {

// Fills out[0, size) with random bytes. Blocks until the kernel's pool is
// initialised. Raises zorv::qor::osdep::PosixError when the source fails; out is then
// in an unspecified state.
void FillRandom(std::uint8_t* out, std::size_t size);

}  // namespace zorv::platform::crypto
