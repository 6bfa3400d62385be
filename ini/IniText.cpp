// IniText: a document's life and options, and reading and writing whole
// streams and files. The work is done in IniTextRead.cpp (reader),
// IniTextLookup.cpp, IniTextSet.cpp, IniTextEmit.cpp (emitter) and
// IniTextFile.cpp (safe file writer).
#include "ini/IniText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include "ini/IniDocument.h"
#include "ini/IniTextParts.h"

namespace zorv::ini {

using detail::ReadFileImpl;
using detail::ReadStreamImpl;
using detail::WriteFileImpl;

IniText* CreateIniText() {
  try {
    // The constructor allocates too; if it throws, new releases the object before the handler
    // runs.
    return new IniText();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void DisposeIniText(IniText* document) { delete document; }

int SetReadOptions(IniText* document, unsigned flags) {
  document->readOptions = flags;
  return 1;
}

int SetWriteOptions(IniText* document, int lineWidth, int breakCharacter, unsigned flags) {
  // The cast turns -1 into 4294967295, so one comparison refuses negative values as well, before
  // anything is stored.
  if (static_cast<unsigned>(breakCharacter) > 127) return kIniBadBreakCharacter;
  document->lineWidth = lineWidth;
  document->breakCharacter = breakCharacter;
  document->writeFlags = flags;
  return 1;
}

int ReadStream(IniText* document, std::FILE* stream) {
  try {
    return ReadStreamImpl(*document, stream);
  } catch (const std::bad_alloc&) {
    return kIniNoMemory;
  }
}

int ReadFile(IniText* document, const char* path) {
  if (path == nullptr || path[0] == '\0') return kIniNoPath;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    struct stat info;
    // A path that stat can reach exists, so the open failed for another reason, such as missing
    // permission.
    if (::stat(path, &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) return kIniNoPath;
    return kIniOpenForReadFailed;
  }
  // Preset so that the empty handler below reports lack of memory and control still reaches the
  // close.
  int rc = kIniNoMemory;
  try {
    rc = ReadFileImpl(*document, fd);
  } catch (const std::bad_alloc&) {
  }
  ::close(fd);
  return rc;
}

int WriteFile(const IniText* document, const char* path) {
  if (path == nullptr || path[0] == '\0') return kIniNoPath;
  try {
    // The path is copied inside the try block because that copy can run out of memory as well.
    return WriteFileImpl(*document, std::string(path));
  } catch (const std::bad_alloc&) {
    return kIniNoMemory;
  }
}

}  // namespace zorv::ini
