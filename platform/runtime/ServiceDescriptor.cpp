#include "platform/runtime/ServiceDescriptor.h"

#include <stdexcept>

#include "zorv/qor/Ascii.h"
#include "zorv/qor/osdep/FileContents.h"
#include "zorv/qor/osdep/PosixError.h"

namespace ws::platform::runtime {
namespace {

std::string_view Trim(std::string_view s) { return zorv::qor::TrimAscii(s, " \t\r"); }

[[noreturn]] void Fail(int line, const std::string& what) {
  ZORV_THROW(PlatformError("service descriptor line " + std::to_string(line) + ": " + what));
}

}  // namespace

ServiceDescriptor ServiceDescriptor::Parse(std::string_view text) {
  ServiceDescriptor d;
  std::map<std::string, ValueType, std::less<>>* section = nullptr;
  int lineNo = 0;
  while (!text.empty()) {
    std::size_t eol = text.find('\n');
    std::string_view line = Trim(text.substr(0, eol));
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    ++lineNo;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line == "[Inputs]") {
        section = &d.inputs_;
      } else if (line == "[Outputs]") {
        section = &d.outputs_;
      } else {
        Fail(lineNo, "unknown section " + std::string(line));
      }
      continue;
    }
    if (section == nullptr) Fail(lineNo, "entry outside [Inputs] or [Outputs]");
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) Fail(lineNo, "expected NAME = TYPE");
    std::string_view name = Trim(line.substr(0, eq));
    std::string_view type = Trim(line.substr(eq + 1));
    if (name.empty()) Fail(lineNo, "empty name");
    ValueType vt;
    if (type == "int32") {
      vt = ValueType::Int32;
    } else if (type == "text") {
      vt = ValueType::Text;
    } else {
      Fail(lineNo, "unknown type '" + std::string(type) + "' (int32 or text)");
    }
    if (!section->emplace(std::string(name), vt).second) {
      Fail(lineNo, "'" + std::string(name) + "' listed twice");
    }
  }
  return d;
}

ServiceDescriptor ServiceDescriptor::Load(const std::string& path) {
  std::string text;
  bool read = false;
  try {
    read = zorv::qor::osdep::ReadFileContents(path, &text, kMaxDescriptorSize) ==
           zorv::qor::osdep::FileContentsResult::kRead;
  } catch (const zorv::qor::osdep::PosixError&) {
  }
  if (!read) ZORV_THROW(PlatformError("cannot read service descriptor " + path));
  try {
    return Parse(text);
  } catch (const PlatformError& e) {
    ZORV_THROW(PlatformError(path + ": " + e.what()));
  }
}

std::string ServiceDescriptor::PathFor(const std::string& pluginPath) {
  const std::string suffix = ".so";
  std::size_t slash = pluginPath.rfind('/');
  std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  if (pluginPath.size() >= nameStart + suffix.size() + 1 &&
      pluginPath.compare(pluginPath.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return pluginPath.substr(0, pluginPath.size() - suffix.size()) + ".service";
  }
  return pluginPath + ".service";
}

ValueType ServiceDescriptor::InputType(std::string_view name) const {
  auto it = inputs_.find(name);
  return it == inputs_.end() ? ValueType::Text : it->second;
}

ValueType ServiceDescriptor::OutputType(std::string_view name) const {
  auto it = outputs_.find(name);
  return it == outputs_.end() ? ValueType::Text : it->second;
}

}  // namespace ws::platform::runtime
