#include "zorv/qor/osdep/FindFiles.h"

#include <glob.h>

#include <cerrno>
#include <vector>

#include "zorv/qor/Exception.h"
#include "zorv/qor/NumericCast.h"
#include "zorv/qor/osdep/PosixError.h"
#include "zorv/qor/osdep/path.h"

namespace zorv::qor::osdep {
namespace {

class GlobResult {
 public:
  GlobResult() {
    result_.gl_pathc = 0;
    result_.gl_pathv = nullptr;
  }
  ~GlobResult() { globfree(&result_); }
  GlobResult(const GlobResult&) = delete;
  GlobResult& operator=(const GlobResult&) = delete;
  glob_t* Get() { return &result_; }

 private:
  glob_t result_;
};

}  // namespace

Vector<WideString> FindFiles(const WideString& pattern, int flags, bool ignoreErrors) {
  int globFlags = 0;
  if (!ignoreErrors) globFlags |= GLOB_ERR;
  if (flags & FindIncludeHidden) globFlags |= GLOB_PERIOD;
  if (flags & FindDirectoriesOnly) globFlags |= GLOB_ONLYDIR | GLOB_MARK;

  GlobResult matches;
  errno = 0;
  const int result = glob(NarrowString(pattern).CStr(), globFlags, nullptr, matches.Get());
  if (result == GLOB_NOMATCH) return Vector<WideString>();
  if (result != 0) ZORV_THROW(PosixError());

  std::vector<WideString> entries;
  for (size_t i = 0; i < matches.Get()->gl_pathc; ++i) {
    WideString entry(matches.Get()->gl_pathv[i]);
    // GLOB_MARK gives "./" and "../" for the dot entries.
    WideString bare(entry);
    if (bare.Length() > 1 && bare[bare.Length() - 1] == L'/') bare.Erase(bare.Length() - 1);
    const WideString name = GetFileName(bare);
    if (name == L"." || name == L"..") continue;
    if ((flags & FindResolveLinks) && IsSymbolicLink(entry)) entry = ReadSymbolicLink(entry);
    if (flags & FindDirectoriesOnly) {
      if (!IsDirectory(entry)) continue;
      AddTrailingSeparator(entry);
    }
    entries.push_back(std::move(entry));
  }

  if ((flags & FindAddDotEntries) && matches.Get()->gl_pathc > 0) {
    const NarrowString dir = GetDirectoryName(NarrowString(matches.Get()->gl_pathv[0]));
    entries.emplace_back(JoinPath(dir, NarrowString(".")));
    entries.emplace_back(JoinPath(dir, NarrowString("..")));
  }

  Vector<WideString> found;
  found.Reserve(NumericCast<uint32_t>(entries.size()));
  for (auto& entry : entries) found.PushBack(std::move(entry));
  return found;
}

Vector<WideString> FindFiles(const WideString& pattern) { return FindFiles(pattern, 0, true); }

}  // namespace zorv::qor::osdep
