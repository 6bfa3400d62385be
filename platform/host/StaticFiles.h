// The browser console's static files, read once from one directory into
// memory when the host starts. Only the files found there are served, looked
// up by their exact URL path, so no request can name a file outside the
// directory. Immutable after Load: safe from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ws::platform::runtime {

struct StaticFile {
  std::string contentType;
  std::string body;
  std::string etag;  // quoted, derived from the content
};

class StaticFiles {
 public:
  // Bounds of what Load reads; files past them are skipped and reported.
  static constexpr std::size_t kMaxFiles = 256;
  static constexpr std::size_t kMaxFileSize = 2 * 1024 * 1024;
  static constexpr std::size_t kMaxTotalSize = 16 * 1024 * 1024;
  static constexpr int kMaxDepth = 4;

  // Reads the regular files below dir whose names are made of letters,
  // digits, '.', '-' and '_' (no leading dot) and whose extension has a
  // known type (html, css, js, svg, png, ico, json, txt). "/" maps to
  // dir/index.html, "/console/PATH" to dir/PATH. A missing directory gives
  // an empty set. Each skipped entry adds a line to problems.
  static StaticFiles Load(const std::string& dir, std::vector<std::string>& problems);

  // The file for a URL path (without query), or nullptr.
  const StaticFile* Find(std::string_view urlPath) const;

  // Whether a URL path belongs to the console ("/" or below "/console/"),
  // found or not.
  static bool IsConsolePath(std::string_view urlPath);

  std::size_t size() const { return files_.size(); }

 private:
  std::map<std::string, StaticFile, std::less<>> files_;  // by URL path
};

}  // namespace ws::platform::runtime
