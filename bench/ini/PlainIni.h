// Shared by the INI benchmarks: the file they read (virtual hosts as the web
// server files hold them) and the document inih's callbacks build from it.
#pragma once

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zorv::bench {

// About 100 bytes per section: [HostNNNNNN] with five items.
inline void WriteHostsFile(const std::string& path, int sections) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  for (int i = 0; i < sections; ++i) {
    std::fprintf(f,
                 "[Host%06d]\nAddress = \"10.%d.%d.%d\"\nPort = %d\nEnabled = %s\n"
                 "Certificate = \"/etc/ssl/h%06d.pem\"\n\n",
                 i, (i >> 16) & 255, (i >> 8) & 255, i & 255, 1024 + i % 60000,
                 i % 3 ? "True" : "False", i);
  }
  std::fclose(f);
}

// Sections in order, found by name; items in order with the later value of
// a repeated name.
struct PlainSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> items;
};
struct PlainDocument {
  std::vector<PlainSection> sections;
  std::unordered_map<std::string, std::size_t> byName;
  std::size_t current = static_cast<std::size_t>(-1);
};

// The ini_parse handler filling a PlainDocument.
inline int PlainHandler(void* user, const char* section, const char* name, const char* value) {
  auto* doc = static_cast<PlainDocument*>(user);
  if (doc->current == static_cast<std::size_t>(-1) || doc->sections[doc->current].name != section) {
    auto found = doc->byName.find(section);
    if (found == doc->byName.end()) {
      found = doc->byName.emplace(section, doc->sections.size()).first;
      doc->sections.push_back(PlainSection{section, {}});
    }
    doc->current = found->second;
  }
  auto& items = doc->sections[doc->current].items;
  for (auto& item : items) {
    if (strcasecmp(item.first.c_str(), name) == 0) {
      item.second = value;
      return 1;
    }
  }
  items.emplace_back(name, value);
  return 1;
}

}  // namespace zorv::bench
