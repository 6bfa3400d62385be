// Renders any bytes stored as the System instance's INI file: the reply is
// well-formed XML (expat reads it), or the rendering reports result 1
// (invalid configuration file), e.g. for a stored value that XML cannot
// carry.
#include <cstdint>
#include <string>

#include "fuzz/webserver/FuzzSystemRoot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = fuzzwebserver::SystemIni();
  fuzzwebserver::WriteText(path, std::string(reinterpret_cast<const char*>(data), size));
  fuzzwebserver::RenderChecked();
  return 0;
}
