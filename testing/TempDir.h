// A private temporary directory for a test, removed with everything in it
// (read-only subdirectories included) when the object goes, and small file
// helpers for tests. Tests only; an object belongs to one thread.
#pragma once

#include <string>
#include <vector>

namespace zorv::testing {

class TempDir {
 public:
  // Makes a fresh directory "<$TMPDIR or /tmp>/zorv-test-XXXXXX". Path() is
  // empty when that fails (tests then fail on their first file operation).
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // The absolute path of rel inside the directory.
  std::string File(const std::string& rel) const { return path_ + "/" + rel; }
  std::string operator/(const std::string& rel) const { return File(rel); }

  // Writes content to rel (making the directories on the way) and returns
  // its absolute path.
  std::string Write(const std::string& rel, const std::string& content) const;
  // The whole content of rel; empty when it cannot be read.
  std::string Read(const std::string& rel) const;
  // The names directly in the directory (DirectoryEntries).
  std::vector<std::string> Entries() const;

 private:
  std::string path_;
};

// Replaces the file at path with content (binary). The directory must exist.
void WriteText(const std::string& path, const std::string& content);
// The whole content of the file at path; empty when it cannot be read.
std::string ReadText(const std::string& path);
// Copies the file from to the path to (replacing it, binary, mode 0644);
// false when from cannot be read or to cannot be written.
bool CopyFile(const std::string& from, const std::string& to);
// The names in the directory path but "." and "..", sorted; empty when it
// cannot be read.
std::vector<std::string> DirectoryEntries(const std::string& path);
// Makes path and its missing parents with mode 0755; existing ones are kept.
void MakeDirs(const std::string& path);
// Removes path and everything below it, making read-only directories
// writable first; symbolic links are removed, never followed. Returns false
// when something could not be removed.
bool RemoveTree(const std::string& path);

}  // namespace zorv::testing
