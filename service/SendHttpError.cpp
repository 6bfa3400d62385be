#include "service/SendHttpError.h"

namespace ws::runtime::sysAdmin {

void SendHttpError(connection conn, std::int32_t status, const char* message) {
  SetHTTPResponseCode_ZORV_KELWS_(conn, status);
  SetHTTPHeaderNameValue_C_REST_ZORV_KELWS_(conn, "Reason-Phrase", message);
}

}  // namespace ws::runtime::sysAdmin
