// The service descriptor: the types of a plug-in's web method inputs and
// outputs, kept in a small text file installed beside the plug-in
// (libws_sysadmin.so -> libws_sysadmin.service). The request object needs it
// because the plug-in hands it untyped pointers.
//
// Format, one entry a line:
//     # comment (also blank lines)
//     [Inputs]
//     Command = int32
//     [Outputs]
//     Result = int32
// Types are "int32" and "text"; a name that is not listed is text. Names are
// matched exactly (case-sensitive). Immutable once loaded; safe to share
// between threads.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "platform/runtime/PlatformError.h"

namespace ws::platform::runtime {

enum class ValueType { Text, Int32 };

class ServiceDescriptor {
 public:
  // Every input and output is text.
  ServiceDescriptor() = default;

  // Parses descriptor text. Throws PlatformError naming the line for a
  // line outside a section, an unknown section, a line without "=", an
  // empty name, an unknown type or a name listed twice in one section.
  static ServiceDescriptor Parse(std::string_view text);

  // Reads and parses the file; throws PlatformError when it cannot be
  // read, holds more than kMaxDescriptorSize bytes or does not parse.
  static ServiceDescriptor Load(const std::string& path);
  static constexpr std::size_t kMaxDescriptorSize = std::size_t{1} << 20;

  // Where the descriptor of the plug-in at pluginPath lives: the path with
  // a trailing ".so" (or, failing that, nothing) replaced by ".service".
  static std::string PathFor(const std::string& pluginPath);

  ValueType InputType(std::string_view name) const;
  ValueType OutputType(std::string_view name) const;

 private:
  std::map<std::string, ValueType, std::less<>> inputs_;
  std::map<std::string, ValueType, std::less<>> outputs_;
};

}  // namespace ws::platform::runtime
