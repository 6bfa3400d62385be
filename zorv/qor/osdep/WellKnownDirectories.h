// The maker's well-known directories. Each may be moved by an environment
// variable; the built-in locations lie under the system root (SystemRoot.h),
// values taken from environment variables or from share.dir are used as
// given. Everything is read anew on every call.
// Thread safety: may be called from any thread, as long as nobody changes
// the environment at the same time.
#pragma once

#include "zorv/qor/StringBase.h"

namespace zorv::qor::osdep {

// $ZORVPUBAPPDATADIR when it is set and absolute (unchanged, no separator
// added); otherwise "/var/local/pellar/" (with the trailing '/').
WideString GetPublicAppDataDirectory();

// JoinPath(GetPublicAppDataDirectory(), "certstore").
WideString GetCertificateStoreDirectory();

// With ZORVSHAREDDIR set: its value when absolute, else
// "/usr/local/pellar/share" (share.dir is then not read). Without it: the
// first line of /etc/pellar/share/share.dir (at most 255 bytes, cut at the
// first LF and then at the first CR) when that is a non-empty absolute path,
// else "/usr/local/pellar/share".
WideString GetSharedDirectory();

// The narrow path of name in the subdirectory subdir of the shared temporary
// directory ("/var/tmp/pellar/shared", or $ZORVQORTMPSHAREDFILEDIR when set
// and absolute). The subdirectory is created on the way with
// CreateSharedUnixDir, so every user of the machine can use it; raises what
// CreateSharedUnixDir raises.
NarrowString GetSharedTempFilePath(const WideString& subdir, const WideString& name);

}  // namespace zorv::qor::osdep
