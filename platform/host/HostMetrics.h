// wshost's operating figures, given out as Prometheus text (GET /metrics):
// requests by service, command and status, a latency histogram by service,
// password-check figures, and gauges of open connections and request bodies
// held. Label values come only from bounded sets: the service is a mounted
// one or a fixed word, and a command name is kept only when its plug-in
// answered it below 404 and the table has room (otherwise "other").
// Each thread counts into a shard of its own, which keeps the series it has
// met by index; a series gets its index (and its label strings) once, the
// first time any thread meets it. Render sums the shards.
// Thread safety: every member may be called from several threads at once.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace ws::platform::runtime {

class HostMetrics {
 public:
  // The service label of requests for the host's own paths (/login,
  // /metrics) and of paths that name no mounted service.
  static constexpr char kHostService[] = "wshost";
  static constexpr char kNoService[] = "unknown";
  // The command label when the name is not kept.
  static constexpr char kOtherCommand[] = "other";

  // Upper bounds of the latency histogram, in seconds (then +Inf).
  static constexpr std::array<double, 14> kBuckets = {
      0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
  // Distinct (service, command, status) series kept at most; later ones are
  // counted under the "other" command.
  static constexpr std::size_t kMaxSeries = 1000;

  // One answered request. pluginAnswered: the plug-in's Run produced the
  // status; only then (and for a status below 404) is command kept.
  void CountRequest(std::string_view service, std::string_view command, bool pluginAnswered,
                    int status, double seconds);

  // The password check's figures.
  void CountAuthFailure() { authFailures_.fetch_add(1, std::memory_order_relaxed); }
  void CountThrottled() { throttled_.fetch_add(1, std::memory_order_relaxed); }
  void CountCacheHit() { cacheHits_.fetch_add(1, std::memory_order_relaxed); }

  // Gauges, fed by the connection and body handling.
  std::atomic<std::int64_t>& OpenConnections() { return openConnections_; }
  std::atomic<std::int64_t>& BodiesHeld() { return bodiesHeld_; }
  std::atomic<std::int64_t>& BodyBytesHeld() { return bodyBytesHeld_; }

  // Every figure in Prometheus text exposition format 0.0.4.
  std::string Render() const;

  HostMetrics();
  ~HostMetrics();
  HostMetrics(const HostMetrics&) = delete;
  HostMetrics& operator=(const HostMetrics&) = delete;

 private:
  struct Histogram {
    std::array<std::uint64_t, kBuckets.size() + 1> counts{};  // last: +Inf only
    double sum = 0;
    std::uint64_t count = 0;
  };
  using SeriesKey = std::tuple<std::string, std::string, int>;
  using SeriesView = std::tuple<std::string_view, std::string_view, int>;
  struct Shard;

  // The calling thread's shard, made on its first count.
  Shard& ThisThreadsShard();
  // The table's entry of a series (its labels, and the index every shard
  // counts it at; the command becomes "other" when the table is full), and
  // of a service's histogram. Entries are made once and never move.
  const std::pair<const SeriesKey, std::size_t>& Series(SeriesView key);
  const std::pair<const std::string, std::size_t>& Service(std::string_view service);

  const std::uint64_t id_;  // tells this object's shards from a destroyed one's

  mutable std::mutex labelsMutex_;  // the label tables and the list of shards
  std::map<SeriesKey, std::size_t, std::less<>> series_;
  std::map<std::string, std::size_t, std::less<>> services_;
  std::vector<std::unique_ptr<Shard>> shards_;

  std::atomic<std::uint64_t> authFailures_{0};
  std::atomic<std::uint64_t> throttled_{0};
  std::atomic<std::uint64_t> cacheHits_{0};
  std::atomic<std::int64_t> openConnections_{0};
  std::atomic<std::int64_t> bodiesHeld_{0};
  std::atomic<std::int64_t> bodyBytesHeld_{0};
};

}  // namespace ws::platform::runtime
