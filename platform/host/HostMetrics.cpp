#include "platform/host/HostMetrics.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ws::platform::runtime {

namespace {

// A label value: backslash, double quote and line feed escaped; other
// control bytes and bytes outside ASCII become '?', so that the text stays
// one line of ASCII whatever a service or command is called.
std::string LabelValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else if (u < 0x20 || u > 0x7E) {
      out += '?';
    } else {
      out += c;
    }
  }
  return out;
}

// The shortest decimal text that reads back as value (0.0005, not
// 0.00050000000000000001), with every digit of the integer part (10, not
// 1e+01) up to 17 of them.
std::string Number(double value) {
  char buf[64];
  int integerDigits = 1;
  for (double v = std::fabs(value); v >= 10 && integerDigits < 17; v /= 10) ++integerDigits;
  for (int precision = integerDigits; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, value);
    if (std::strtod(buf, nullptr) == value) break;
  }
  return buf;
}

void Family(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

template <typename T>
void Single(std::string& out, const char* name, const char* type, const char* help, T value) {
  Family(out, name, type, help);
  out += name;
  out += ' ';
  out += std::to_string(value);
  out += '\n';
}

}  // namespace

void HostMetrics::CountRequest(std::string_view service, std::string_view command,
                               bool pluginAnswered, int status, double seconds) {
  const bool keep = pluginAnswered && status < 404;
  std::lock_guard<std::mutex> lock(mutex_);
  std::tuple<std::string, std::string, int> key(
      std::string(service), keep ? std::string(command) : kOtherCommand, status);
  auto it = requests_.find(key);
  if (it == requests_.end() && requests_.size() >= kMaxSeries) {
    std::get<1>(key) = kOtherCommand;
    it = requests_.find(key);
  }
  if (it == requests_.end()) it = requests_.emplace(std::move(key), 0).first;
  ++it->second;

  Histogram& h = latency_[std::string(service)];
  std::size_t bucket = 0;
  while (bucket < kBuckets.size() && seconds > kBuckets[bucket]) ++bucket;
  ++h.counts[bucket];
  h.sum += seconds;
  ++h.count;
}

std::string HostMetrics::Render() const {
  std::string out;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Family(out, "wshost_requests_total", "counter",
           "Requests answered, by service, command and status.");
    for (const auto& [key, count] : requests_) {
      out += "wshost_requests_total{service=\"" + LabelValue(std::get<0>(key)) + "\",command=\"" +
             LabelValue(std::get<1>(key)) + "\",status=\"" + std::to_string(std::get<2>(key)) +
             "\"} " + std::to_string(count) + "\n";
    }
    Family(out, "wshost_request_duration_seconds", "histogram",
           "Time from the request line to the queued reply, by service.");
    for (const auto& [service, h] : latency_) {
      const std::string label = "service=\"" + LabelValue(service) + "\"";
      std::uint64_t cumulative = 0;
      for (std::size_t i = 0; i <= kBuckets.size(); ++i) {
        cumulative += h.counts[i];
        out += "wshost_request_duration_seconds_bucket{" + label + ",le=\"" +
               (i < kBuckets.size() ? Number(kBuckets[i]) : std::string("+Inf")) + "\"} " +
               std::to_string(cumulative) + "\n";
      }
      out += "wshost_request_duration_seconds_sum{" + label + "} " + Number(h.sum) + "\n";
      out +=
          "wshost_request_duration_seconds_count{" + label + "} " + std::to_string(h.count) + "\n";
    }
  }
  Single(out, "wshost_auth_failures_total", "counter",
         "Password checks that failed (wrong user or password).",
         authFailures_.load(std::memory_order_relaxed));
  Single(out, "wshost_auth_throttled_total", "counter",
         "Requests answered 429 because their address used up its failure budget.",
         throttled_.load(std::memory_order_relaxed));
  Single(out, "wshost_auth_cache_hits_total", "counter",
         "Password checks answered from the credential cache.",
         cacheHits_.load(std::memory_order_relaxed));
  Single(out, "wshost_open_connections", "gauge", "Client connections open now.",
         openConnections_.load(std::memory_order_relaxed));
  Single(out, "wshost_request_bodies_held", "gauge", "Request bodies held in memory now.",
         bodiesHeld_.load(std::memory_order_relaxed));
  Single(out, "wshost_request_body_bytes_held", "gauge",
         "Bytes of request bodies held in memory now.",
         bodyBytesHeld_.load(std::memory_order_relaxed));
  return out;
}

}  // namespace ws::platform::runtime
