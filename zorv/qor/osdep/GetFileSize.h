// File size and modification time. Relative paths are accepted (they are
// taken relative to the working directory). Links are followed.
// Thread safety: may be called from any thread.
#pragma once

#include <cstdint>

#include "zorv/qor/StringBase.h"
#include "zorv/qor/Timestamp.h"

namespace zorv::qor::osdep {

// The size of the file in bytes (st_size). A failing stat(2) raises
// PosixError with its errno.
int64_t GetFileSize(const WideString& path);

// The modification time in whole seconds (sub-second precision is dropped;
// the fraction is 0). A failing stat(2) gives Timestamp::NoTime(), no
// exception.
Timestamp GetFileModificationTime(const WideString& path);

}  // namespace zorv::qor::osdep
