// Paths: text operations on '/'-separated paths, file-system tests and
// recursive directory creation. Paths are WideString values, converted to
// the narrow (locale) form only at the system call. No operation normalises a
// path: "." and ".." components and repeated separators stay as written.
// Calls that fail with EINTR are repeated.
// Thread safety: every function may be called from any thread; none keeps
// state.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "zorv/qor/StringBase.h"

namespace zorv::qor::osdep {

// --- Path text (no file-system access). ------------------------------------

// True when the first character of path is '/'; an empty path is relative.
bool IsAbsolutePath(const WideString& path);
bool IsAbsolutePath(const NarrowString& path);

// name when name is absolute or dir is empty; dir + name when dir ends in
// '/'; otherwise dir + "/" + name.
WideString JoinPath(const WideString& dir, const WideString& name);
NarrowString JoinPath(const NarrowString& dir, const NarrowString& name);

// The text after the last '/'; all of path when it has no '/'; empty when
// path ends in '/'.
WideString GetFileName(const WideString& path);
NarrowString GetFileName(const NarrowString& path);

// The directory part: path itself when it is empty or only separators; the
// leading separators when no other '/' follows the first non-separator
// ("abc" -> "", "/abc" -> "/", "//abc" -> "//"); otherwise everything before
// the run of separators that ends at the last '/' ("/a//b" -> "/a",
// "/a/b/" -> "/a/b").
WideString GetDirectoryName(const WideString& path);
NarrowString GetDirectoryName(const NarrowString& path);

// Appends '/' unless path already ends in one. An empty path raises
// exception::InvalidArgument and stays empty.
void AddTrailingSeparator(WideString& path);

// --- File-system tests. ----------------------------------------------------

// stat(2), following links. False for a relative path (no system call) and
// when stat fails.
bool IsDirectory(const WideString& path);
// lstat(2). False for a relative path and when lstat fails.
bool IsSymbolicLink(const WideString& path);
// stat(2): true for a regular file (links followed), false when the path
// does not exist (ENOENT). A relative path raises exception::InvalidArgument;
// any other stat failure raises PosixError with its errno.
bool IsRegularFile(const WideString& path);
// The same for a UTF-8 path, without a conversion.
bool IsRegularFile(const char* path);
// The raw text of the symbolic link at path (may be relative). A path that
// is relative or not a symbolic link raises exception::InvalidArgument;
// failing lstat or readlink raises PosixError.
WideString ReadSymbolicLink(const WideString& path);

// --- Directory creation. ---------------------------------------------------

// Creates the missing directories on the way to the last '/' of path; the
// component after the last '/' is never created ("/x/y/z" makes /x and /x/y,
// "/x/y/z/" makes all three). Existing directories are skipped.
// Without a mode the directories get 0700 (minus the umask); with a mode
// each new directory is chmod'ed to exactly mode after mkdir, so the umask
// cannot narrow it (a failing chmod removes that directory again).
// Failures: a relative path raises exception::InvalidArgument; mkdir failing
// with EEXIST (for instance a regular file in the way) raises
// exception::ObjectAlreadyExists; any other failure raises
// exception::AccessDenied whose message is "Access denied: " + the prefix
// that was being created. Directories made before a failure stay.
void CreateDirectories(const WideString& path);
void CreateDirectories(const WideString& path, mode_t mode);

}  // namespace zorv::qor::osdep
