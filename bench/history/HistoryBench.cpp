// Benchmark of a configuration post with the change journal beside the same
// post without it, in one run: alternating rounds of posts that each change
// the demo's System file, the journal kept full (200 records, so every post
// also prunes one). Prints "post <with-us> <without-us> <ratio>", medians of
// the rounds' per-post times and of their ratios.
//   ws_history_bench [WORK_DIR] [ROUNDS]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "service/ChangeRecording.h"
#include "webserver/WebServerConfiguration.h"

namespace {

using ws::runtime::sysAdmin::ChangeJournal;
using ws::runtime::sysAdmin::JournalledConfigChange;
using ws::runtime::sysAdmin::WebServerConfiguration;
using Clock = std::chrono::steady_clock;

constexpr int kPostsPerRound = 40;

// The System file of the demo's system root (scripts/sysroot.d).
const char kSystemIni[] =
    "[Default]\nEnabled = True\nPort = 80\n\n[Hosts]\nDefault = \"Default\"\n"
    "DefaultSSL = \"controller-ssl\"\n_3F2504E0-4F89-11D3-9A0C-0305E82C3301 = \"maintenance\"\n\n"
    "[DefaultSSL]\nEnabled = True\nPort = 443\nAddress = \"0.0.0.0\"\nSSLEnabled = True\n"
    "SSLCertificateFile = \"/var/local/pellar/certstore/server_certs/server.cer\"\n"
    "SSLCertificateKeyFile = \"/var/local/pellar/certstore/server_certs/server.key\"\n\n"
    "[_3F2504E0-4F89-11D3-9A0C-0305E82C3301]\nEnabled = True\nPort = 8081\n"
    "Address = \"127.0.0.1\"\nSSLEnabled = False\n\n";

// Post i moves the host "bench" to another port, so every post changes the
// file.
std::string Document(int i) {
  return "<WebServerConfig>\n<VirtualHost HostIP=\"127.0.0.1\" HostPort=\"" +
         std::to_string(9000 + i % 2) +
         "\" HostName=\"bench\">\n<SSL Enabled=\"false\">\n</SSL>\n</VirtualHost>\n"
         "</WebServerConfig>\n";
}

bool Post(const WebServerConfiguration& system, int i, bool journalled) {
  const std::string xml = Document(i);
  if (!journalled) return system.SetConfigXml(xml.data(), xml.size()) == 0;
  const ChangeJournal journal = ws::runtime::sysAdmin::OpenJournal();
  JournalledConfigChange change(journal, "bench", "SetWebServerResource", "System", std::nullopt,
                                &ws::runtime::sysAdmin::PostSummary);
  return system.SetConfigXml(xml.data(), xml.size(), &change) == 0;
}

// Microseconds per post of one round.
double Round(const WebServerConfiguration& system, int& serial, bool journalled) {
  const auto start = Clock::now();
  for (int i = 0; i < kPostsPerRound; ++i) {
    if (!Post(system, serial++, journalled)) {
      std::fprintf(stderr, "a post failed\n");
      std::exit(1);
    }
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kPostsPerRound;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  // Only an absolute directory: anything else would leave the system root
  // unset and the real system paths in use.
  if (argc > 1 && argv[1][0] == '/') {
    root = argv[1];
  } else {
    char pattern[] = "/tmp/ws-history-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    root = pattern;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 11;
  setenv("ZORVSYSROOT", root.c_str(), 1);
  if (std::system(("mkdir -p '" + root + "/etc/pellar/appweb'").c_str()) != 0) return 1;
  const WebServerConfiguration system(L"System");
  std::ofstream(system.Path(), std::ios::binary | std::ios::trunc) << kSystemIni;

  int serial = 0;
  // A full journal, as on a controller in use.
  for (std::size_t i = 0; i < ws::runtime::sysAdmin::kJournalMaxRecords; ++i) {
    Post(system, serial++, true);
  }
  std::vector<double> with;
  std::vector<double> without;
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    double a;
    double b;
    // Each round starts with the other one, so that neither always runs first.
    if (round % 2 == 0) {
      a = Round(system, serial, true);
      b = Round(system, serial, false);
    } else {
      b = Round(system, serial, false);
      a = Round(system, serial, true);
    }
    with.push_back(a);
    without.push_back(b);
    ratios.push_back(a / b);
  }
  std::printf("post %.1f %.1f %.3f\n", Median(with), Median(without), Median(ratios));
  if (argc <= 1 || argv[1][0] != '/') std::system(("rm -rf '" + root + "'").c_str());
  return 0;
}
