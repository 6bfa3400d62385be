// FindFiles: directory listing by wildcard pattern (glob(3) syntax: '*', '?'
// and '[...]'; no braces, no '~'). Entries come in glob's sorted order.
// Thread safety: may be called from any thread.
#pragma once

#include <cstdint>

#include "zorv/qor/StringBase.h"
#include "zorv/qor/Vector.h"

namespace zorv::qor::osdep {

enum FindFlags : int {
  FindIncludeHidden = 1,    // wildcards match a leading '.' as well
  FindDirectoriesOnly = 2,  // keep directories only, each with a trailing '/'
  FindResolveLinks = 4,     // a symbolic link is replaced by its raw link text
  FindAddDotEntries = 8,    // append <dir>/. and <dir>/.. of the first match
};

// The paths matching pattern; entries whose file name is "." or ".." are
// dropped (FindAddDotEntries adds them back at the end, after the matches).
// The result's capacity equals its size. No match gives an empty result.
// With ignoreErrors false, a directory that cannot be read while matching
// fails the call; with true it is skipped. Any glob failure other than "no
// match" raises PosixError for the current errno.
Vector<WideString> FindFiles(const WideString& pattern, int flags, bool ignoreErrors);
// FindFiles(pattern, 0, true).
Vector<WideString> FindFiles(const WideString& pattern);

}  // namespace zorv::qor::osdep
