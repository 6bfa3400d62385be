// Visibility of the symbols that the runtime library and the host web-server
// module implement and the plug-in imports. The plug-in is built with hidden
// visibility; these symbols must stay default so that they bind to the host's
// shared libraries at load time.
#pragma once

#define ZORV_HOST_IMPORT __attribute__((visibility("default")))
