// The foundation's exceptions built with this folder's messages, for
// ZORV_THROW at the throw site (which records that file and line). Internal
// to the web server configuration units.
#pragma once

#include <string>

#include "zorv/qor/Exception.h"

namespace ws::runtime::sysAdmin {

// SyntaxError with detail message: what() = "SyntaxError: " + message.
zorv::qor::exception::SyntaxError MakeSyntaxError(const std::string& message);
// UnexpectedError: what() = "Unexpected Error: " + message.
zorv::qor::exception::UnexpectedError MakeUnexpectedError(const std::string& message);

}  // namespace ws::runtime::sysAdmin
