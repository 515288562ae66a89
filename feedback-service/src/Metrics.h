#pragma once

#include <QByteArray>

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

// A histogram whose buckets are fixed when it is made. Observing costs two
// relaxed atomic additions and a search of a few bounds; no lock.
class MetricsHistogram {
public:
    // `bounds` ascending; `scale` turns an observed value into the whole
    // units the sum is kept in (1e6: seconds kept as microseconds).
    MetricsHistogram(std::initializer_list<double> bounds, double scale);

    void observe(double value);
    // Appends the _bucket, _sum and _count lines of `name`, with `labels`
    // (already formatted, "route=\"/\"", or empty) on each.
    void render(QByteArray *out, const char *name, const QByteArray &labels) const;

private:
    std::vector<double> m_bounds;
    double m_scale;
    // One count per bound and one for +Inf, each counting only its own
    // range; the exposition adds them up.
    std::unique_ptr<std::atomic<std::uint64_t>[]> m_counts;
    std::atomic<std::uint64_t> m_sum { 0 };
};

// The service's figures for a monitoring system, kept as atomics that the
// request path only adds to, and written out in the Prometheus text format
// (version 0.0.4) on request. One object per process, reached through
// instance(), so that the stores, the HTTP front and the jobs count without
// being handed anything.
class Metrics {
public:
    // The labels of the request counts: a fixed set, never the path a
    // client sent, so that no client can grow the exposition.
    enum class Route {
        Config,
        Submit,
        ResultsPage,
        Report,
        Export,
        Erasure,
        Questionnaires,
        Healthz,
        Readyz,
        Metrics,
        ReviewEvent,
        Other,
        Count
    };
    enum class Refusal {
        // Connections closed at the accept.
        TotalConnections,
        ClientConnections,
        // Requests answered 503 or 4xx by the front on its own.
        ClientRequests,
        WorkersBusy,
        RequestTimeout,
        HeaderLimit,
        TargetLimit,
        BodyLimit,
        Malformed,
        Count
    };
    enum class Operation {
        Submission,
        Report,
        Questionnaire,
        Publication,
        Erasure,
        Export,
        Retention,
        Readiness,
        ReviewEvent,
        Count
    };

    static Metrics &instance();

    static Route route(const QByteArray &path);

    void request(Route route, int status, double seconds);
    void connectionOpened() { m_openConnections.fetch_add(1, std::memory_order_relaxed); }
    void connectionClosed() { m_openConnections.fetch_sub(1, std::memory_order_relaxed); }
    void refused(Refusal reason) { add(m_refused[std::size_t(reason)]); }

    // Submissions that joined the writers' queue, or (negative) left it
    // for a transaction.
    void queued(std::int64_t submissions) { m_writerQueue.fetch_add(submissions, std::memory_order_relaxed); }
    // A writer committed `size` submissions in one transaction (or failed
    // to) in `seconds`.
    void committed(std::size_t size, bool success, double seconds);
    // Against the database; `unavailable`: it could not be reached.
    void databaseError(Operation operation, bool unavailable);
    void retentionRun(bool success, std::int64_t deleted);
    void setReady(bool ready) { m_ready.store(ready ? 1 : 0, std::memory_order_relaxed); }

    // The whole exposition, the process's own figures included.
    QByteArray render() const;
    static const char *contentType() { return "text/plain; version=0.0.4; charset=utf-8"; }

private:
    Metrics();
    static void add(std::atomic<std::uint64_t> &counter) { counter.fetch_add(1, std::memory_order_relaxed); }

    // Status codes 100 to 599, by route.
    static constexpr int kFirstStatus = 100;
    static constexpr int kStatuses = 500;
    std::array<std::array<std::atomic<std::uint64_t>, kStatuses>, std::size_t(Route::Count)> m_requests {};
    std::array<std::unique_ptr<MetricsHistogram>, std::size_t(Route::Count)> m_durations;
    std::atomic<std::int64_t> m_openConnections { 0 };
    std::array<std::atomic<std::uint64_t>, std::size_t(Refusal::Count)> m_refused {};
    std::atomic<std::int64_t> m_writerQueue { 0 };
    MetricsHistogram m_batchSizes;
    MetricsHistogram m_commitSeconds;
    std::atomic<std::uint64_t> m_commits { 0 };
    std::atomic<std::uint64_t> m_failedCommits { 0 };
    std::array<std::array<std::atomic<std::uint64_t>, 2>, std::size_t(Operation::Count)> m_databaseErrors {};
    std::atomic<std::uint64_t> m_retentionRuns { 0 };
    std::atomic<std::uint64_t> m_failedRetentionRuns { 0 };
    std::atomic<std::uint64_t> m_retentionDeleted { 0 };
    std::atomic<int> m_ready { 1 };
};
