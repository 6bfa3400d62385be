// Benchmark of SetConfigXml with documents of many hosts, beside reading an
// INI file of as many hosts back (ServerConfigFile), in the same run.
// Prints one line per host count: the best of several rounds and the ratio
// to the reading peer.
#include <expat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "webserver/ServerConfigFile.h"
#include "webserver/WebServerConfiguration.h"

namespace {

using ws::runtime::sysAdmin::ServerConfigFile;
using ws::runtime::sysAdmin::WebServerConfiguration;
using Clock = std::chrono::steady_clock;

// Odd, so that index kRounds / 2 of the sorted waits at the end is the middle one.
constexpr int kRounds = 7;

// Truncation discards what an earlier post left, and the stream's destructor flushes and closes
// the file before the caller goes on to read it.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The INI text, the posted documents and the removals all take their names from here, which is
// what makes them speak of the same hosts.
std::string HostName(int i) { return "host" + std::to_string(i) + ".example"; }

// An INI file as the system writes it, with n hosts.
std::string IniOfHosts(int n) {
  std::string text = "[Default]\nEnabled = True\nPort = 80\n\n[Hosts]\nDefault = \"Default\"\n";
  char section[64];
  for (int i = 0; i < n; ++i) {
    // Gives each host its own section name, for example _000000FF-0000-11F2-8000-02FC00000001 for
    // 255. The second loop has to use the same format, or the [Hosts] entries would point to
    // sections that do not exist.
    std::snprintf(section, sizeof section, "_%08X-0000-11F2-8000-02FC00000001", i);
    text += std::string(section) + " = \"" + HostName(i) + "\"\n";
  }
  text += "\n";
  for (int i = 0; i < n; ++i) {
    std::snprintf(section, sizeof section, "_%08X-0000-11F2-8000-02FC00000001", i);
    // Host 300 gets 10.0.1.44. The scheme yields valid addresses up to host 65535, well above the
    // largest count used here.
    text += "[" + std::string(section) + "]\nAddress = \"10.0." + std::to_string(i / 256) + "." +
            std::to_string(i % 256) + "\"\nPort = 443\nEnabled = True\nSSLEnabled = True\n" +
            "SSLCertificateFile = \"/etc/ssl/" + HostName(i) +
            ".cer\"\nSSLCertificateKeyFile = \"/etc/ssl/" + HostName(i) + ".key\"\n\n";
  }
  return text;
}

// A posted document with the same n hosts.
std::string DocumentOfHosts(int n) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<WebServerConfig>\n<GlobalDirectives>\n<Ports>\n"
      "<Listen Enabled=\"true\">80</Listen>\n</Ports>\n</GlobalDirectives>\n";
  for (int i = 0; i < n; ++i) {
    // Repeats the address, port and certificate paths that IniOfHosts writes for the same number,
    // so posting onto that file describes hosts it already has.
    xml += "<VirtualHost HostIP=\"10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) +
           "\" HostPort=\"443\" HostName=\"" + HostName(i) +
           "\">\n<SSL Enabled=\"true\">\n<Certificate Path=\"/etc/ssl/" + HostName(i) +
           ".cer\"/>\n<CertificateKey Path=\"/etc/ssl/" + HostName(i) +
           ".key\"/>\n</SSL>\n</VirtualHost>\n";
  }
  return xml + "</WebServerConfig>\n";
}

// A document removing hosts from..to-1.
std::string DocumentRemoving(int from, int to) {
  std::string xml = "<WebServerConfig>\n";
  for (int i = from; i < to; ++i)
    xml += "<VirtualHost HostName=\"" + HostName(i) + "\" Remove=\"true\"/>\n";
  return xml + "</WebServerConfig>\n";
}

// expat over the document with handlers that do nothing: what any reading
// of the whole document costs at least.
void BareParse(const std::string& xml) {
  // The whole document goes in with one call, so XML_TRUE marks this piece as the final one.
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetElementHandler(
      parser, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
  XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  XML_ParserFree(parser);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Best of kRounds runs of step, each after prepare (not timed); on a loaded
// machine the best run is the steadiest figure.
double Best(const std::function<void()>& prepare, const std::function<void()>& step) {
  std::vector<double> times;
  // Prepare runs before each step and not just once, because a post changes the file and the next
  // run would otherwise start from its result.
  for (int round = 0; round < kRounds; ++round) {
    prepare();
    const auto start = Clock::now();
    step();
    times.push_back(Seconds(Clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  return times.front();
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  if (argc > 1) {
    root = argv[1];
  } else {
    char pattern[] = "/tmp/ws-webserver-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    root = pattern;
  }
  // The root must be in the environment before the configuration is asked for its path, as the
  // file that is overwritten below depends on it.
  setenv("ZORVSYSROOT", root.c_str(), 1);
  if (std::system(("mkdir -p '" + root + "/etc/pellar/appweb'").c_str()) != 0) return 1;
  const WebServerConfiguration system(L"System");
  const std::string path = system.Path();
  // A starting file with a single host, against which nearly all hosts of a posted document are
  // new.
  const std::string small = IniOfHosts(1);

  std::printf(
      "Times in seconds (best of %d); ratios to read-ini, the file of the same hosts loaded.\n"
      "hosts  read-ini  bare-xml-parse ratio  get-config ratio  post-new ratio  post-onto-file "
      "ratio  "
      "remove-all-but-10 ratio  results\n",
      kRounds);
  for (int n : {2500, 10000, 20000}) {
    const std::string ini = IniOfHosts(n);
    const std::string xml = DocumentOfHosts(n);
    // The denominator of all the ratios in the row. The object is also destroyed within the timed
    // step.
    const double read = Best([&] { WriteText(path, ini); }, [&] { ServerConfigFile file(path); });
    std::vector<char> buffer(ws::runtime::sysAdmin::kConfigXmlLimit);
    std::int32_t resultGet = 0;
    // Needs no preparation because it reads the file of n hosts that the measurement above left
    // behind. It therefore has to stay ahead of the first post, whose preparation replaces that
    // file.
    const double get = Best([] {},
                            [&] {
                              // Set to the full capacity for each call, since the call receives a
                              // pointer to it and may change it.
                              std::uint32_t size = ws::runtime::sysAdmin::kConfigXmlLimit;
                              resultGet = system.GetConfigXml(buffer.data(), &size);
                            });
    std::int32_t result = 0;
    const double postNew = Best([&] { WriteText(path, small); },
                                [&] { result = system.SetConfigXml(xml.data(), xml.size()); });
    const double bare = Best([] {}, [&] { BareParse(xml); });
    // Hosts 0 to 9 stay: for n = 2500 the document removes 2490.
    const std::string removing = DocumentRemoving(10, n);
    std::int32_t resultRemove = 0;
    // The full file is restored before each run, otherwise the later runs would find the hosts
    // already removed.
    const double remove =
        Best([&] { WriteText(path, ini); },
             [&] { resultRemove = system.SetConfigXml(removing.data(), removing.size()); });
    std::int32_t resultOnto = 0;
    const double postOnto = Best([&] { WriteText(path, ini); },
                                 [&] { resultOnto = system.SetConfigXml(xml.data(), xml.size()); });
    // The four results come from the last run of each step and are printed as get, post new, post
    // onto file, remove, which is not the order of measuring.
    std::printf(
        "%5d  %8.4f  %14.4f %5.2f  %10.4f %5.2f  %8.4f %5.2f  %14.4f %5.2f  %17.4f %5.2f  "
        "%d/%d/%d/%d\n",
        n, read, bare, bare / read, get, get / read, postNew, postNew / read, postOnto,
        postOnto / read, remove, remove / read, resultGet, result, resultOnto, resultRemove);
  }

  // A one-host post while a 20,000-host document is being posted: it waits
  // only for the other post's load, change and save, not for its parsing.
  const std::string big = DocumentOfHosts(20000);
  const std::string one = "<VirtualHost HostName=\"one\" HostIP=\"1\" HostPort=\"1\"/>";
  std::vector<double> waits;
  std::vector<double> alone;
  for (int round = 0; round < kRounds; ++round) {
    WriteText(path, small);
    auto start = Clock::now();
    system.SetConfigXml(one.data(), one.size());
    alone.push_back(Seconds(Clock::now() - start));
    // Restored a second time, so that the post beside the big one starts from the same file as the
    // post alone.
    WriteText(path, small);
    std::atomic<bool> started{false};
    std::thread other([&] {
      started = true;
      system.SetConfigXml(big.data(), big.size());
    });
    while (!started) std::this_thread::yield();
    // The clock starts only after the other thread has reported itself running, so creating the
    // thread is not counted as waiting.
    start = Clock::now();
    system.SetConfigXml(one.data(), one.size());
    waits.push_back(Seconds(Clock::now() - start));
    // The thread must end before the round does: it refers to the local flag, and its save would
    // otherwise collide with the file written for the next round.
    other.join();
  }
  std::sort(waits.begin(), waits.end());
  std::sort(alone.begin(), alone.end());
  std::printf("one-host post alone %.4f s, beside a 20000-host post %.4f s (medians)\n",
              alone[kRounds / 2], waits[kRounds / 2]);
  // A root passed on the command line is left in place with its files.
  if (argc <= 1) std::system(("rm -rf '" + root + "'").c_str());
  return 0;
}
