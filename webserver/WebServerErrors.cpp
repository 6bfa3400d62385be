/*
 * Copies a std::string message into the foundation's string types and returns the matching
 * exception by value; throwing it is left to the caller.
 */
#include "webserver/WebServerErrors.h"

namespace ws::runtime::sysAdmin {

zorv::qor::exception::SyntaxError MakeSyntaxError(const std::string& message) {
  return zorv::qor::exception::SyntaxError(zorv::qor::WideString(message.c_str()));
}

zorv::qor::exception::UnexpectedError MakeUnexpectedError(const std::string& message) {
  return zorv::qor::exception::UnexpectedError(zorv::qor::NarrowString(message.c_str()));
}

}  // namespace ws::runtime::sysAdmin
