// One read of an INI file, by the engine or by inih filling the equivalent
// document, for counting its instructions under callgrind:
//   zorv_ini_count write FILE SECTIONS     writes the virtual-host file
//   zorv_ini_count ours|inih FILE          reads it, prints the item count
// The read itself (document built, then released) is the function
// zorv_bench_read_ours / zorv_bench_read_inih, so that callgrind
// --toggle-collect=<name> counts it and nothing else. The items are counted
// in a read before it, which also leaves the process warm (library symbols
// bound, allocator set up) as a server's would be.
#include <ini.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/ini/PlainIni.h"
#include "ini/IniText.h"

// One read each, document built and released; nothing else is counted.
extern "C" __attribute__((noinline)) int zorv_bench_read_ours(const char* path) {
  zorv::ini::IniTextPtr doc(zorv::ini::CreateIniText());
  return zorv::ini::ReadFile(doc.get(), path);
}

extern "C" __attribute__((noinline)) int zorv_bench_read_inih(const char* path) {
  zorv::bench::PlainDocument doc;
  return ini_parse(path, zorv::bench::PlainHandler, &doc);
}

// The items each reader finds, in a read of its own outside the counted calls.
std::size_t CountOurs(const char* path) {
  using namespace zorv::ini;
  IniTextPtr doc(CreateIniText());
  if (ReadFile(doc.get(), path) != 0) return 0;
  std::size_t items = 0;
  for (int s = 1; s <= CountSections(doc.get()); ++s) {
    const char* name = nullptr;
    SectionNameAt(doc.get(), static_cast<std::uint32_t>(s), &name);
    items += static_cast<std::size_t>(CountItems(doc.get(), name));
  }
  return items;
}

std::size_t CountInih(const char* path) {
  zorv::bench::PlainDocument doc;
  if (ini_parse(path, zorv::bench::PlainHandler, &doc) != 0) return 0;
  std::size_t items = 0;
  for (const auto& s : doc.sections) items += s.items.size();
  return items;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "write") == 0) {
    zorv::bench::WriteHostsFile(argv[2], std::atoi(argv[3]));
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "ours") == 0) {
    const std::size_t items = CountOurs(argv[2]);
    if (zorv_bench_read_ours(argv[2]) != 0) return 1;
    std::printf("%zu\n", items);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "inih") == 0) {
    const std::size_t items = CountInih(argv[2]);
    if (zorv_bench_read_inih(argv[2]) != 0) return 1;
    std::printf("%zu\n", items);
    return 0;
  }
  std::fprintf(stderr, "usage: %s write FILE SECTIONS | ours FILE | inih FILE\n", argv[0]);
  return 2;
}
