#include "zorv/qor/osdep/WellKnownDirectories.h"

#include <cstdlib>

#include "zorv/qor/osdep/BinaryFile.h"
#include "zorv/qor/osdep/CreateSharedUnixDir.h"
#include "zorv/qor/osdep/SystemRoot.h"
#include "zorv/qor/osdep/path.h"

namespace zorv::qor::osdep {
namespace {

// The value of an environment variable as a wide path when it is set and
// absolute; empty otherwise. set tells whether the variable exists at all.
WideString AbsoluteFromEnvironment(const char* name, bool* set = nullptr) {
  const char* value = std::getenv(name);
  if (set != nullptr) *set = value != nullptr;
  if (value == nullptr) return WideString();
  WideString path(value);
  return IsAbsolutePath(path) ? path : WideString();
}

WideString FromSystemPath(const std::string& path) { return WideString(path.c_str()); }

WideString ReadShareDirFile() {
  BinaryFile file(NarrowString(ShareDirFilePath().c_str()), BinaryFile::ModeRead, true);
  if (!file.IsOpen()) return WideString();
  char buffer[256];
  const int64_t got = file.Read(buffer, 255);
  file.Close();
  if (got <= 0) return WideString();
  // The text ends at the bytes read or at a zero byte among them.
  buffer[got] = '\0';
  NarrowString line(buffer);
  const uint32_t lineFeed = line.Find('\n');
  if (lineFeed != NoPosition) line = line.SubString(0, lineFeed);
  const uint32_t carriageReturn = line.Find('\r');
  if (carriageReturn != NoPosition) line = line.SubString(0, carriageReturn);
  WideString path(line);
  return IsAbsolutePath(path) ? path : WideString();
}

}  // namespace

WideString GetPublicAppDataDirectory() {
  WideString fromEnvironment = AbsoluteFromEnvironment("ZORVPUBAPPDATADIR");
  if (!fromEnvironment.IsEmpty()) return fromEnvironment;
  return FromSystemPath(LocalDataDir() + "/");
}

WideString GetCertificateStoreDirectory() {
  return JoinPath(GetPublicAppDataDirectory(), WideString(L"certstore"));
}

WideString GetSharedDirectory() {
  bool set = false;
  WideString fromEnvironment = AbsoluteFromEnvironment("ZORVSHAREDDIR", &set);
  if (set) return fromEnvironment.IsEmpty() ? FromSystemPath(PellarShareDir()) : fromEnvironment;
  WideString fromFile = ReadShareDirFile();
  return fromFile.IsEmpty() ? FromSystemPath(PellarShareDir()) : fromFile;
}

NarrowString GetSharedTempFilePath(const WideString& subdir, const WideString& name) {
  WideString directory = AbsoluteFromEnvironment("ZORVQORTMPSHAREDFILEDIR");
  if (directory.IsEmpty()) directory = FromSystemPath(SharedTempDir());
  directory = JoinPath(directory, subdir);
  AddTrailingSeparator(directory);
  CreateSharedUnixDir(directory);
  return NarrowString(JoinPath(directory, name));
}

}  // namespace zorv::qor::osdep
