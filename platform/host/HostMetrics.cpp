#include "platform/host/HostMetrics.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unordered_map>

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

// What one thread counted. The maps from labels to indices are the owning
// thread's alone (their views point into the label tables, which keep every
// string as long as the object lives); the counts are read by Render too,
// under the shard's mutex, which only then has a second taker.
struct HostMetrics::Shard {
  struct ViewHash {
    std::size_t operator()(const SeriesView& key) const {
      std::hash<std::string_view> h;
      return h(std::get<0>(key)) * 31 ^ h(std::get<1>(key)) * 7 ^
             static_cast<std::size_t>(std::get<2>(key));
    }
  };

  explicit Shard(std::thread::id thread) : owner(thread) {}

  const std::thread::id owner;
  std::unordered_map<SeriesView, std::size_t, ViewHash> seriesIndex;
  std::unordered_map<std::string_view, std::size_t> serviceIndex;

  std::mutex mutex;
  std::vector<std::uint64_t> requests;  // by series index
  std::vector<Histogram> latency;       // by service index
};

namespace {

std::atomic<std::uint64_t> nextMetricsId{1};

// The shard the calling thread used last, and whose it is.
struct ShardCache {
  std::uint64_t owner = 0;
  void* shard = nullptr;
};
thread_local ShardCache shardCache;

}  // namespace

HostMetrics::HostMetrics() : id_(nextMetricsId.fetch_add(1, std::memory_order_relaxed)) {}

HostMetrics::~HostMetrics() = default;

HostMetrics::Shard& HostMetrics::ThisThreadsShard() {
  if (shardCache.owner == id_) return *static_cast<Shard*>(shardCache.shard);
  const std::thread::id self = std::this_thread::get_id();
  Shard* shard = nullptr;
  {
    std::lock_guard<std::mutex> lock(labelsMutex_);
    for (const auto& s : shards_) {
      if (s->owner == self) shard = s.get();
    }
    if (shard == nullptr) shard = shards_.emplace_back(std::make_unique<Shard>(self)).get();
  }
  shardCache = {id_, shard};
  return *shard;
}

const std::pair<const HostMetrics::SeriesKey, std::size_t>& HostMetrics::Series(SeriesView key) {
  std::lock_guard<std::mutex> lock(labelsMutex_);
  auto it = series_.find(key);
  if (it == series_.end() && series_.size() >= kMaxSeries) {
    std::get<1>(key) = kOtherCommand;
    it = series_.find(key);
  }
  if (it == series_.end()) {
    it = series_
             .emplace(SeriesKey(std::get<0>(key), std::get<1>(key), std::get<2>(key)),
                      series_.size())
             .first;
  }
  return *it;
}

const std::pair<const std::string, std::size_t>& HostMetrics::Service(std::string_view service) {
  std::lock_guard<std::mutex> lock(labelsMutex_);
  auto it = services_.find(service);
  if (it == services_.end()) it = services_.emplace(service, services_.size()).first;
  return *it;
}

void HostMetrics::CountRequest(std::string_view service, std::string_view command,
                               bool pluginAnswered, int status, double seconds) {
  const bool keep = pluginAnswered && status < 404;
  const SeriesView key(service, keep ? command : std::string_view(kOtherCommand), status);
  Shard& shard = ThisThreadsShard();

  std::size_t series;
  auto known = shard.seriesIndex.find(key);
  if (known != shard.seriesIndex.end()) {
    series = known->second;
  } else {
    const auto& [stored, index] = Series(key);
    series = index;
    // Only a series the table holds as asked is remembered, by the table's
    // strings: a name counted under "other" is looked up again each time,
    // so that the thread's map stays as bounded as the table.
    const SeriesView storedView(std::get<0>(stored), std::get<1>(stored), std::get<2>(stored));
    if (storedView == key) shard.seriesIndex.emplace(storedView, index);
  }

  std::size_t histogram;
  auto knownService = shard.serviceIndex.find(service);
  if (knownService != shard.serviceIndex.end()) {
    histogram = knownService->second;
  } else {
    const auto& [stored, index] = Service(service);
    histogram = index;
    shard.serviceIndex.emplace(stored, index);
  }

  std::size_t bucket = 0;
  while (bucket < kBuckets.size() && seconds > kBuckets[bucket]) ++bucket;

  std::lock_guard<std::mutex> lock(shard.mutex);
  if (shard.requests.size() <= series) shard.requests.resize(series + 1);
  ++shard.requests[series];
  if (shard.latency.size() <= histogram) shard.latency.resize(histogram + 1);
  Histogram& h = shard.latency[histogram];
  ++h.counts[bucket];
  h.sum += seconds;
  ++h.count;
}

std::string HostMetrics::Render() const {
  std::string out;
  {
    std::lock_guard<std::mutex> lock(labelsMutex_);
    std::vector<std::uint64_t> requests(series_.size());
    std::vector<Histogram> latency(services_.size());
    for (const auto& shard : shards_) {
      std::lock_guard<std::mutex> shardLock(shard->mutex);
      for (std::size_t i = 0; i < shard->requests.size(); ++i) requests[i] += shard->requests[i];
      for (std::size_t i = 0; i < shard->latency.size(); ++i) {
        const Histogram& from = shard->latency[i];
        Histogram& to = latency[i];
        for (std::size_t b = 0; b < to.counts.size(); ++b) to.counts[b] += from.counts[b];
        to.sum += from.sum;
        to.count += from.count;
      }
    }
    Family(out, "wshost_requests_total", "counter",
           "Requests answered, by service, command and status.");
    for (const auto& [key, index] : series_) {
      const std::uint64_t count = requests[index];
      out += "wshost_requests_total{service=\"" + LabelValue(std::get<0>(key)) + "\",command=\"" +
             LabelValue(std::get<1>(key)) + "\",status=\"" + std::to_string(std::get<2>(key)) +
             "\"} " + std::to_string(count) + "\n";
    }
    Family(out, "wshost_request_duration_seconds", "histogram",
           "Time from the request line to the queued reply, by service.");
    for (const auto& [service, index] : services_) {
      const Histogram& h = latency[index];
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
