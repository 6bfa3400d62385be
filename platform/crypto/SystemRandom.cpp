/*
 * Fills a buffer from getrandom, which may deliver fewer bytes than asked or be interrupted, so
 * the loop resumes at the first unfilled byte until size is reached.
 */
#include "platform/crypto/SystemRandom.h"

#include <sys/random.h>

#include <cerrno>

#include "zorv/qor/osdep/PosixError.h"

namespace zorv::platform::crypto {

void FillRandom(std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = getrandom(out + done, size - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      ZORV_THROW(zorv::qor::osdep::PosixError(errno));
    }
    done += static_cast<std::size_t>(got);
  }
}

}  // namespace zorv::platform::crypto
