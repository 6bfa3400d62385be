// Hot paths beside a peer in the same run, alternating rounds, medians:
//   zorv_path_bench base64 ROUNDS        clean Base64 decoding of 8 MiB against
//                                        OpenSSL EVP_DecodeBlock
//   zorv_path_bench guid ROUNDS          identifier generation against libuuid
//                                        uuid_generate_time
// Each prints one line "NAME OURS PEER" with the median seconds of both.
//   zorv_path_bench filework MARKER FILE  the file work a configuration read does
//                                        on every request: a stat of the
//                                        safe-mode marker, then the INI file's
//                                        open, read to the end and close; prints
//                                        "filework CALLS READ", the seconds per
//                                        request of those system calls alone
//                                        and with the parse of the file and the
//                                        lookups of every item a rendering needs
//                                        (medians of 9 rounds of 20,000)
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "webserver/Guid.h"
#include "webserver/ServerConfigFile.h"
#include "zorv/qor/Base64.h"

namespace {

using Clock = std::chrono::steady_clock;

double TimeOnce(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

// Runs ours and theirs alternately (which one goes first alternates too) and
// prints the medians.
void Alternate(const char* name, int rounds, const std::function<void()>& ours,
               const std::function<void()>& theirs) {
  std::vector<double> a, b;
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      a.push_back(TimeOnce(ours));
      b.push_back(TimeOnce(theirs));
    } else {
      b.push_back(TimeOnce(theirs));
      a.push_back(TimeOnce(ours));
    }
  }
  std::printf("%s %.6f %.6f\n", name, Median(a), Median(b));
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "zorv_path_bench: %s\n", what);
  std::exit(1);
}

void Base64(int rounds) {
  constexpr std::size_t kBytes = 8u << 20;
  std::vector<unsigned char> data(kBytes);
  std::mt19937 random(42);
  for (auto& byte : data) byte = static_cast<unsigned char>(random());
  std::string text(4 * ((kBytes + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), data.data(),
                  static_cast<int>(kBytes));
  std::vector<unsigned char> out(kBytes + 3);
  Alternate(
      "base64", rounds,
      [&]() {
        if (!zorv::qor::Base64DecodeClean(text.data(), text.data() + text.size(),
                                          zorv::qor::Base64Standard, out.data(), kBytes))
          Fail("base64: text refused");
      },
      [&]() {
        if (EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size())) < 0)
          Fail("base64: EVP_DecodeBlock failed");
      });
  if (std::memcmp(out.data(), data.data(), kBytes) != 0) Fail("base64: wrong bytes");
}

void Guids(int rounds) {
  constexpr int kCount = 200000;
  unsigned sink = 0;
  Alternate(
      "guid", rounds,
      [&]() {
        for (int i = 0; i < kCount; ++i) sink += ws::runtime::sysAdmin::GenerateGuid()[0];
      },
      [&]() {
        uuid_t id;
        for (int i = 0; i < kCount; ++i) {
          uuid_generate_time(id);
          sink += id[0];
        }
      });
  if (sink == 1) std::fprintf(stderr, "%u\n", sink);  // keeps the loops
}

// One configuration read's file work, kFileWorkRequests times: the safe-mode
// stat, then either the bare system calls on the file or the server's whole
// read of it.
constexpr int kFileWorkRequests = 20000;

void StatMarker(const char* marker) {
  struct stat info;
  if (::stat(marker, &info) == 0) Fail("filework: the safe-mode marker exists");
}

void ReadWithSystemCalls(const char* marker, const char* file) {
  char buffer[16384];
  for (int i = 0; i < kFileWorkRequests; ++i) {
    StatMarker(marker);
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("filework: cannot open the file");
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
    }
    ::close(fd);
    if (got < 0) Fail("filework: cannot read the file");
  }
}

// The read as the configuration file class does it, then every item a
// rendering looks up (the size of the document is the rendering without
// its writing).
void ReadAndLookUp(const char* marker, const char* file) {
  std::size_t sink = 0;
  for (int i = 0; i < kFileWorkRequests; ++i) {
    StatMarker(marker);
    ws::runtime::sysAdmin::ServerConfigFile config(file);
    sink += config.XmlSizeBound();
  }
  if (sink == 0) Fail("filework: empty configuration");
}

void FileWork(const char* marker, const char* file) {
  std::vector<double> calls, reads;
  for (int round = 0; round < 9; ++round) {
    calls.push_back(TimeOnce([&]() { ReadWithSystemCalls(marker, file); }) / kFileWorkRequests);
    reads.push_back(TimeOnce([&]() { ReadAndLookUp(marker, file); }) / kFileWorkRequests);
  }
  std::printf("filework %.9f %.9f\n", Median(calls), Median(reads));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  if (what == "base64" && argc == 3) {
    Base64(rounds);
  } else if (what == "guid" && argc == 3) {
    Guids(rounds);
  } else if (what == "filework" && argc == 4) {
    FileWork(argv[2], argv[3]);
  } else {
    std::fprintf(stderr, "usage: %s base64 ROUNDS | guid ROUNDS | filework MARKER FILE\n", argv[0]);
    return 2;
  }
  return 0;
}
