/*
 * The tests feed requests and other figures into a HostMetrics, render it, and compare the result
 * with exact counts. Rendered text goes through ParseExposition, which checks the format as it
 * reads and returns the samples keyed by their full series text, so a test looks up a figure by
 * the very name and labels a scraper would see. Test cases cover escaping and label choice, the
 * edges of the histogram buckets, the limit on distinct series, and counting from several threads.
 * The threaded tests join their threads before the final Render, because only then are the totals
 * fixed.
 */
#include "platform/host/HostMetrics.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ws::platform::runtime {
namespace {

// The rendered text, checked line by line against the exposition format:
// every sample belongs to a family announced by # HELP and # TYPE before it,
// its name and labels are well formed, its value is a number. Samples by
// "name{labels}".
std::map<std::string, double> ParseExposition(const std::string& text) {
  std::map<std::string, double> samples;
  std::set<std::string> families;
  std::istringstream in(text);
  std::string line;
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  while (std::getline(in, line)) {
    SCOPED_TRACE(line);
    // Where char is signed, a byte of 0x80 or more is negative and fails the first comparison;
    // where it is unsigned, it fails the second. Either way non-ASCII bytes are caught.
    for (char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "printable ASCII only";
    if (line.rfind("# HELP ", 0) == 0) continue;
    if (line.rfind("# TYPE ", 0) == 0) {
      std::istringstream words(line.substr(7));
      std::string name, type;
      words >> name >> type;
      EXPECT_TRUE(type == "counter" || type == "gauge" || type == "histogram") << type;
      EXPECT_TRUE(families.insert(name).second) << "a family announced twice";
      continue;
    }
    // The last space separates series and value: a label value may hold spaces, the number cannot.
    std::size_t space = line.rfind(' ');
    EXPECT_NE(space, std::string::npos);
    if (space == std::string::npos) continue;
    std::string series = line.substr(0, space);
    std::string value = line.substr(space + 1);
    char* end = nullptr;
    // strtod also reads "+Inf" and the like. Ending on the terminating zero proves that the whole
    // text was one number.
    double v = std::strtod(value.c_str(), &end);
    EXPECT_TRUE(!value.empty() && *end == '\0') << "value '" << value << "'";

    std::string name = series.substr(0, series.find('{'));
    for (char c : name) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    std::string family = name;
    // A histogram announces only its bare name, while its samples carry a suffix:
    // wshost_request_duration_seconds_bucket becomes wshost_request_duration_seconds. A name that
    // is already an announced family is left whole, so a counter whose own name ends in "_count"
    // would keep it.
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
      std::string s = suffix;
      if (families.count(family) == 0 && family.size() > s.size() &&
          family.compare(family.size() - s.size(), s.size(), s) == 0) {
        family.resize(family.size() - s.size());
      }
    }
    EXPECT_EQ(families.count(family), 1u) << "sample before its # TYPE: " << name;
    if (series.size() > name.size()) {
      // {label="value",...}: values may hold escaped quotes and backslashes.
      EXPECT_EQ(series.back(), '}');
      // Start just past the '{'. The loop ends at the closing '}', which is the last character.
      std::size_t i = name.size() + 1;
      while (i < series.size() - 1) {
        std::size_t eq = series.find("=\"", i);
        if (eq == std::string::npos) {
          ADD_FAILURE() << "label without a value";
          break;
        }
        for (std::size_t k = i; k < eq; ++k) {
          EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(series[k])) || series[k] == '_');
        }
        // The scan steps over a backslash together with the character after it, so an escaped
        // quote does not end the value. In a\"b" it moves 1, 2 and 1 characters and stops at the
        // final quote.
        std::size_t k = eq + 2;
        while (k < series.size() && series[k] != '"') k += series[k] == '\\' ? 2 : 1;
        // The closing quote has to come before the final '}'. A scan that reaches that position
        // has run past the end of the value.
        if (k >= series.size() - 1) {
          ADD_FAILURE() << "unterminated label value";
          break;
        }
        // After the quote comes either a comma, which is skipped to reach the next label, or the
        // '}' that ends the loop.
        i = k + 1;
        if (series[i] == ',') ++i;
      }
    }
    // emplace does not overwrite, so a repeated series is reported here instead of silently
    // replacing the first value.
    EXPECT_TRUE(samples.emplace(series, v).second) << "a series given twice";
  }
  return samples;
}

TEST(HostMetrics, RendersParsableTextWithEveryFigure) {
  HostMetrics m;
  m.CountRequest("SysAdmin", "GetServerTime", true, 200, 0.0004);
  m.CountRequest("SysAdmin", "GetServerTime", true, 200, 0.003);
  // The plug-in answered, but with 404, so the name is not kept and the request goes under
  // "other". Its 20 seconds exceed the last bound of 10 and show up only in the +Inf bucket.
  m.CountRequest("SysAdmin", "NoSuchCommand", true, 404, 20);
  m.CountRequest("SysAdmin", "Before\"Run", false, 401, 0.001);
  m.CountRequest(HostMetrics::kNoService, "x", false, 404, 0.0001);
  // The service label needs every kind of escaping: backslash, quote and line feed get a backslash
  // form, and the three bytes 0x01, 0xC3 and 0xA9 each come out as '?'.
  m.CountRequest("Odd\\\"\nname\x01\xC3\xA9", "Cmd", true, 200, 0.1);
  m.CountAuthFailure();
  m.CountAuthFailure();
  m.CountThrottled();
  m.CountCacheHit();
  m.OpenConnections() += 3;
  m.BodiesHeld() += 2;
  m.BodyBytesHeld() += 4096;

  std::map<std::string, double> s = ParseExposition(m.Render());
  struct Want {
    const char* series;
    double value;
  } wants[] = {
      {"wshost_requests_total{service=\"SysAdmin\",command=\"GetServerTime\",status=\"200\"}", 2},
      {"wshost_requests_total{service=\"SysAdmin\",command=\"other\",status=\"404\"}", 1},
      {"wshost_requests_total{service=\"SysAdmin\",command=\"other\",status=\"401\"}", 1},
      {"wshost_requests_total{service=\"unknown\",command=\"other\",status=\"404\"}", 1},
      {"wshost_requests_total{service=\"Odd\\\\\\\"\\nname???\",command=\"Cmd\",status=\"200\"}",
       1},
      {"wshost_request_duration_seconds_bucket{service=\"SysAdmin\",le=\"0.0005\"}", 1},
      {"wshost_request_duration_seconds_bucket{service=\"SysAdmin\",le=\"0.005\"}", 3},
      {"wshost_request_duration_seconds_bucket{service=\"SysAdmin\",le=\"10\"}", 3},
      {"wshost_request_duration_seconds_bucket{service=\"SysAdmin\",le=\"+Inf\"}", 4},
      {"wshost_request_duration_seconds_count{service=\"SysAdmin\"}", 4},
      {"wshost_auth_failures_total", 2},
      {"wshost_auth_throttled_total", 1},
      {"wshost_auth_cache_hits_total", 1},
      {"wshost_open_connections", 3},
      {"wshost_request_bodies_held", 2},
      {"wshost_request_body_bytes_held", 4096},
  };
  // The presence check comes first because s[...] would insert a missing series with value 0.
  // Buckets are cumulative: for SysAdmin, 0.0004, 0.003 and 0.001 are within 0.005, which makes 3,
  // and the 20 second request brings +Inf to 4. The 401 that never reached the plug-in is timed as
  // well.
  for (const Want& w : wants) {
    SCOPED_TRACE(w.series);
    ASSERT_EQ(s.count(w.series), 1u);
    EXPECT_EQ(s[w.series], w.value);
  }
  // 0.0004 + 0.003 + 20 + 0.001 = 20.0044, compared with a tolerance because the sum is built up
  // in floating point.
  EXPECT_NEAR(s["wshost_request_duration_seconds_sum{service=\"SysAdmin\"}"], 20.0044, 1e-9);
}

// A bucket counts the observations up to and including its bound ("le"):
// one exactly on a bound lands in that bucket, the next larger one in the
// next bucket.
TEST(HostMetrics, AnObservationOnABoundLandsInThatBucket) {
  for (std::size_t i = 0; i < HostMetrics::kBuckets.size(); ++i) {
    const double bound = HostMetrics::kBuckets[i];
    SCOPED_TRACE(bound);
    // A fresh object for each bound keeps the two observations of one round out of the next
    // round's cumulative counts.
    HostMetrics m;
    m.CountRequest("S", "C", true, 200, bound);
    // nextafter gives the smallest double above the bound, the closest value that must already
    // miss this bucket.
    m.CountRequest("S", "C", true, 200, std::nextafter(bound, 1e9));
    std::map<std::string, double> s = ParseExposition(m.Render());
    // Index kBuckets.size() stands for +Inf, so bucket(i + 1) is valid for the last bound too. The
    // bound is printed with the stream's default format, and the rendered "le" text has to match
    // it.
    auto bucket = [&](std::size_t k) {
      std::ostringstream series;
      series << "wshost_request_duration_seconds_bucket{service=\"S\",le=\""
             << (k < HostMetrics::kBuckets.size() ? "" : "+Inf");
      if (k < HostMetrics::kBuckets.size()) series << HostMetrics::kBuckets[k];
      series << "\"}";
      EXPECT_EQ(s.count(series.str()), 1u) << series.str();
      return s[series.str()];
    };
    if (i > 0) {
      EXPECT_EQ(bucket(i - 1), 0);
    }
    EXPECT_EQ(bucket(i), 1);
    EXPECT_EQ(bucket(i + 1), 2);
  }
}

TEST(HostMetrics, CommandNamesAreBounded) {
  HostMetrics m;
  // 1050 different names meet room for 1000 series: the first 1000 keep their names and the last
  // 50 are counted under "other".
  for (std::size_t i = 0; i < HostMetrics::kMaxSeries + 50; ++i) {
    m.CountRequest("SysAdmin", "Cmd" + std::to_string(i), true, 200, 0.001);
  }
  std::map<std::string, double> s = ParseExposition(m.Render());
  std::size_t series = 0;
  for (const auto& [name, value] : s) series += name.rfind("wshost_requests_total", 0) == 0;
  // The one extra series is "other" itself, which is added once the table is full.
  EXPECT_LE(series, HostMetrics::kMaxSeries + 1);
  EXPECT_EQ((s["wshost_requests_total{service=\"SysAdmin\",command=\"other\",status=\"200\"}"]),
            50);
}

// Threads count into shards of their own: what they counted at once, some
// of it while /metrics is read, adds up to the same figures as one thread's
// counting, and a series first met by several threads at once is one series.
TEST(HostMetrics, CountsFromManyThreadsAddUp) {
  constexpr int kThreads = 8;
  constexpr int kEach = 2000;
  HostMetrics m;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&m, t] {
      for (int i = 0; i < kEach; ++i) {
        m.CountRequest("SysAdmin", "GetServerTime", true, 200, 0.0001);
        // Odd threads count for SysAdmin and even ones for Other, four threads each. Since i % 3
        // and i % 2 run through all their combinations, each of the three names gets both a 200
        // and a 500.
        m.CountRequest(t % 2 ? "SysAdmin" : "Other", "Cmd" + std::to_string(i % 3), true,
                       i % 2 ? 200 : 500, 0.002);
      }
    });
  }
  for (int i = 0; i < 20; ++i) ParseExposition(m.Render());  // reads beside the counting
  for (std::thread& t : threads) t.join();

  std::map<std::string, double> s = ParseExposition(m.Render());
  EXPECT_EQ(
      s["wshost_requests_total{service=\"SysAdmin\",command=\"GetServerTime\",status=\"200\"}"],
      kThreads * kEach);
  double other = 0;
  std::size_t series = 0;
  for (const auto& [name, value] : s) {
    if (name.rfind("wshost_requests_total{service=\"Other\"", 0) == 0) other += value;
    series += name.rfind("wshost_requests_total", 0) == 0;
  }
  // Four threads of 2000 requests each make 8000 for Other.
  EXPECT_EQ(other, kThreads / 2 * kEach);
  // GetServerTime, and per service 3 commands answered 200 and "other" for the 500s.
  EXPECT_EQ(series, 1u + 2 * (3 + 1));
  // All eight threads add 2000 GetServerTime requests (16000), and the four odd ones 2000 more
  // each (8000), which gives 24000.
  EXPECT_EQ(s["wshost_request_duration_seconds_count{service=\"SysAdmin\"}"],
            kThreads * kEach + kThreads / 2 * kEach);
  // The 0.002 second requests lie above 0.001 and within 0.0025, so the count jumps from none to
  // all between these two buckets.
  EXPECT_EQ(s["wshost_request_duration_seconds_bucket{service=\"Other\",le=\"0.001\"}"], 0);
  EXPECT_EQ(s["wshost_request_duration_seconds_bucket{service=\"Other\",le=\"0.0025\"}"],
            kThreads / 2 * kEach);
}

// The bound on distinct series holds across threads: names past it from any
// thread go under "other", and a thread that met a name before the table
// filled keeps counting it under its own name.
TEST(HostMetrics, CommandNamesAreBoundedAcrossThreads) {
  HostMetrics m;
  m.CountRequest("SysAdmin", "Early", true, 200, 0.001);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&m, t] {
      for (std::size_t i = 0; i < HostMetrics::kMaxSeries; ++i) {
        m.CountRequest("SysAdmin", "T" + std::to_string(t) + "-" + std::to_string(i), true, 200,
                       0.001);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // The table is full by now, yet this series already has its entry and must reach 2 under its own
  // name.
  m.CountRequest("SysAdmin", "Early", true, 200, 0.001);

  std::map<std::string, double> s = ParseExposition(m.Render());
  std::size_t series = 0;
  for (const auto& [name, value] : s) series += name.rfind("wshost_requests_total", 0) == 0;
  EXPECT_LE(series, HostMetrics::kMaxSeries + 1);
  EXPECT_EQ(s["wshost_requests_total{service=\"SysAdmin\",command=\"Early\",status=\"200\"}"], 2);
  // "Early" takes one of the 1000 places, so 999 of the 4000 thread names find room and 3001 go to
  // "other". Which names get in depends on timing, but how many do not.
  EXPECT_EQ(s["wshost_requests_total{service=\"SysAdmin\",command=\"other\",status=\"200\"}"],
            4 * HostMetrics::kMaxSeries - (HostMetrics::kMaxSeries - 1));
}

}  // namespace
}  // namespace ws::platform::runtime
