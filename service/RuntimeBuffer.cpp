#include "service/RuntimeBuffer.h"

#include <string.h>

namespace ws::runtime::sysAdmin {

void WipeBytes(void* data, std::size_t size) {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

}  // namespace ws::runtime::sysAdmin
