// Test support for the web server configuration units: a private temporary
// directory removed with everything in it, and small file helpers.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace ws::runtime::sysAdmin::test {

// Owns one directory for its lifetime: the constructor creates it and the destructor deletes the
// whole tree. Copying is deleted because two owners would both remove the same path.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array; path_
    // keeps its own copy.
    char pattern[] = "/tmp/ws-webserver-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    // An empty path_ means creation failed, so nothing is removed.
    if (!path_.empty()) {
      const std::string command = "rm -rf '" + path_ + "'";
      if (std::system(command.c_str()) != 0) std::perror("rm");
    }
  }
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // For an empty file this insertion sets failbit on text, and str() still returns an empty
  // string.
  text << in.rdbuf();
  return text.str();
}

inline void MakeDirs(const std::string& path) {
  const std::string command = "mkdir -p '" + path + "'";
  if (std::system(command.c_str()) != 0) std::perror("mkdir");
}

}  // namespace ws::runtime::sysAdmin::test
