// The change-history commands: listing the journal, one record with its
// diffs, and restoring a recorded configuration.
#include "service/Commands.h"
#include "service/SendHttpError.h"

namespace ws::runtime::sysAdmin {

void GetChangeHistoryCommand(RequestObject&, connection conn) {
  SendHttpError(conn, 501, "This function is not implemented");
}

void GetChangeRecordCommand(RequestObject&, connection conn) {
  SendHttpError(conn, 501, "This function is not implemented");
}

void RestoreWebServerConfigCommand(RequestObject&, connection conn) {
  SendHttpError(conn, 501, "This function is not implemented");
}

}  // namespace ws::runtime::sysAdmin
