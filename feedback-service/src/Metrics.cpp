/*
 * Collects the service's counts, gauges and histograms in one process-wide object and writes them
 * out as Prometheus text. Callers reach it through instance() and report events, which add to
 * atomics without a lock; route() first reduces a request path to one of a fixed set of labels.
 * render() walks those atomics family by family and finishes with figures about the process, read
 * afresh from the system. The atomics are relaxed and read one after another, so an exposition
 * written under load may mix values from slightly different moments.
 */
#include "Metrics.h"

#include <QFile>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace {

// Seconds, from a cached answer to a slow export.
const std::initializer_list<double> kSecondBounds
    = { 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30 };
// Submissions per transaction, up to the writers' largest batch.
const std::initializer_list<double> kBatchBounds = { 1, 2, 4, 8, 16, 32, 64, 128, 256 };

// Covers a whole group of paths with one label where route() does so. Count is the size of the
// enum rather than a route, and shares "other" only so that the switch names every value.
const char *routeLabel(Metrics::Route route)
{
    switch (route) {
    case Metrics::Route::Config:
        return "/v2/getFeedbackConfig";
    case Metrics::Route::Submit:
        return "/v2/submitFeedbackEva";
    case Metrics::Route::ResultsPage:
        return "/";
    case Metrics::Route::Report:
        return "/v2/report";
    case Metrics::Route::Export:
        return "/v2/export.csv";
    case Metrics::Route::Erasure:
        return "/v2/erasure";
    case Metrics::Route::Questionnaires:
        return "/v2/questionnaires";
    case Metrics::Route::Healthz:
        return "/healthz";
    case Metrics::Route::Readyz:
        return "/readyz";
    case Metrics::Route::Metrics:
        return "/metrics";
    case Metrics::Route::ReviewEvent:
        return "/v2/reviewEvent";
    case Metrics::Route::Other:
    case Metrics::Route::Count:
        break;
    }
    return "other";
}

// The labels are written straight between quotes in the exposition, so they must hold no quote,
// backslash or line feed.
const char *refusalLabel(Metrics::Refusal reason)
{
    switch (reason) {
    case Metrics::Refusal::TotalConnections:
        return "connections";
    case Metrics::Refusal::ClientConnections:
        return "client_connections";
    case Metrics::Refusal::ClientRequests:
        return "client_requests";
    case Metrics::Refusal::WorkersBusy:
        return "workers_busy";
    case Metrics::Refusal::RequestTimeout:
        return "request_timeout";
    case Metrics::Refusal::HeaderLimit:
        return "header_limit";
    case Metrics::Refusal::TargetLimit:
        return "target_limit";
    case Metrics::Refusal::BodyLimit:
        return "body_limit";
    case Metrics::Refusal::Malformed:
    case Metrics::Refusal::Count:
        break;
    }
    return "malformed";
}

// A new operation needs a case here; without one it would be reported under "readiness" and repeat
// that label set.
const char *operationLabel(Metrics::Operation operation)
{
    switch (operation) {
    case Metrics::Operation::Submission:
        return "submission";
    case Metrics::Operation::Report:
        return "report";
    case Metrics::Operation::Questionnaire:
        return "questionnaire";
    case Metrics::Operation::Publication:
        return "publication";
    case Metrics::Operation::Erasure:
        return "erasure";
    case Metrics::Operation::Export:
        return "export";
    case Metrics::Operation::Retention:
        return "retention";
    case Metrics::Operation::ReviewEvent:
        return "review_event";
    case Metrics::Operation::Readiness:
    case Metrics::Operation::Count:
        break;
    }
    return "readiness";
}

// Fifteen digits keep a start time such as 1700000000.25 exact, where six would round it to
// 1.7e+09, and still print 0.1 as "0.1" without the binary rounding error that seventeen would
// show.
QByteArray number(double value)
{
    return QByteArray::number(value, 'g', 15);
}

// Writes the two header lines of a metric. Call it once per name, before that name's samples,
// since the text format allows only one HELP and one TYPE line for each.
void family(QByteArray *out, const char *name, const char *type, const char *help)
{
    *out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
}

// Writes one value line. The labels come already formatted but without braces, which are added
// here and left out when there are no labels.
void sample(QByteArray *out, const char *name, const QByteArray &labels, const QByteArray &value)
{
    *out += name;
    if (!labels.isEmpty())
        *out += '{' + labels + '}';
    *out += ' ' + value + '\n';
}

// The process's figures as /proc has them; false where it cannot be read.
struct ProcessFigures {
    // Starts at 0 because render() writes the CPU time in any case; the other figures start at -1,
    // which render() takes as unknown and leaves out.
    double cpuSeconds = 0;
    double residentBytes = -1;
    double virtualBytes = -1;
    double openFds = -1;
    double maxFds = -1;
    double startTime = -1;
};

// Gathers each figure on its own, so one that cannot be read keeps its default and does not hold
// back the others.
ProcessFigures processFigures()
{
    ProcessFigures figures;
    rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        figures.cpuSeconds = double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)
            + (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1e6;
    // statm counts in pages: 5000 pages of 4096 bytes are 20480000 bytes. Its first field is the
    // total size, its second the resident part.
    const double pageSize = double(sysconf(_SC_PAGESIZE));
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (statm.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> fields = statm.readAll().simplified().split(' ');
        if (fields.size() >= 2) {
            figures.virtualBytes = fields.at(0).toDouble() * pageSize;
            figures.residentBytes = fields.at(1).toDouble() * pageSize;
        }
    }
    if (DIR *fds = opendir("/proc/self/fd")) {
        int count = 0;
        while (const dirent *entry = readdir(fds)) {
            // Skips "." and "..", which are directory entries but not descriptors.
            if (entry->d_name[0] != '.')
                ++count;
        }
        closedir(fds);
        // Less the one this count itself held open.
        figures.openFds = count - 1;
    }
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0)
        figures.maxFds = limit.rlim_cur == RLIM_INFINITY ? -1 : double(limit.rlim_cur);
    // The start in clock ticks after boot (the 22nd field, counted after the
    // command's closing parenthesis, which may itself hold blanks), and the
    // boot time.
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile system(QStringLiteral("/proc/stat"));
    if (stat.open(QIODevice::ReadOnly) && system.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // The list begins behind ") " with the third field of the file, so field 22 stands at
        // index 22 - 3 = 19. Searching for the last parenthesis matters because the command may
        // contain one itself.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).simplified().split(' ');
        double boot = -1;
        for (const QByteArray &line : system.readAll().split('\n')) {
            if (line.startsWith("btime "))
                boot = line.mid(6).trimmed().toDouble();
        }
        // With 100 ticks a second, 250000 ticks mean the process started 2500 seconds after boot;
        // adding the boot time gives seconds since the epoch. Without a btime line the start stays
        // unknown.
        if (fields.size() > 19 && boot >= 0)
            figures.startTime = boot + fields.at(19).toDouble() / double(sysconf(_SC_CLK_TCK));
    }
    return figures;
}

} // namespace

// Allocates one bucket more than there are bounds, for values above the last. The bounds must be
// ascending, since observe() searches them by halving.
MetricsHistogram::MetricsHistogram(std::initializer_list<double> bounds, double scale)
    : m_bounds(bounds)
    , m_scale(scale)
    , m_counts(new std::atomic<std::uint64_t>[bounds.size() + 1])
{
    // Before C++20, new leaves these atomics without a defined value, so each has to be set before
    // the first addition.
    for (std::size_t i = 0; i <= m_bounds.size(); ++i)
        m_counts[i] = 0;
}

void MetricsHistogram::observe(double value)
{
    // Finds the first bound not below the value, so a bound belongs to its own bucket, as "le"
    // demands. With the bounds in seconds, 0.005 and 0.003 both go to index 2, while 31 passes all
    // 14 bounds and goes to index 14, +Inf.
    const auto bucket = std::lower_bound(m_bounds.begin(), m_bounds.end(), value) - m_bounds.begin();
    m_counts[std::size_t(bucket)].fetch_add(1, std::memory_order_relaxed);
    // A negative value counts as 0 in the sum, since converting it to unsigned would add an
    // enormous number. At a scale of 1e6, 0.0123456 seconds are added as 12346.
    m_sum.fetch_add(std::uint64_t(std::llround(std::max(0.0, value) * m_scale)), std::memory_order_relaxed);
}

void MetricsHistogram::render(QByteArray *out, const char *name, const QByteArray &labels) const
{
    // The comma joins the caller's labels to "le", which follows in each bucket line.
    const QByteArray prefix = labels.isEmpty() ? QByteArray() : labels + ',';
    const QByteArray bucket = QByteArray(name) + "_bucket";
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i <= m_bounds.size(); ++i) {
        // Each bucket line must include all smaller ones: own counts of 3, 0 and 2 are written as
        // 3, 3 and 5.
        cumulative += m_counts[i].load(std::memory_order_relaxed);
        const QByteArray bound = i < m_bounds.size() ? number(m_bounds[i]) : QByteArray("+Inf");
        sample(out, bucket.constData(), prefix + "le=\"" + bound + '"', QByteArray::number(qulonglong(cumulative)));
    }
    sample(out, (QByteArray(name) + "_sum").constData(), labels,
        number(double(m_sum.load(std::memory_order_relaxed)) / m_scale));
    // Uses the running total instead of a counter of its own, so _count equals the +Inf bucket
    // even if observations arrive meanwhile.
    sample(out, (QByteArray(name) + "_count").constData(), labels, QByteArray::number(qulonglong(cumulative)));
}

Metrics::Metrics()
    : m_batchSizes(kBatchBounds, 1)
    , m_commitSeconds(kSecondBounds, 1e6)
{
    // Each route gets a histogram of its own, made here because the histograms hold atomics and
    // cannot be copied into the array.
    for (auto &durations : m_durations)
        durations = std::make_unique<MetricsHistogram>(kSecondBounds, 1e6);
}

Metrics &Metrics::instance()
{
    // The language guarantees that this is built once, even when several threads make the first
    // call together.
    static Metrics metrics;
    return metrics;
}

// Expects the path without its query, as the comparison is exact: "/" is the results page, "/?a=b"
// would be Other. A path in neither the table nor the questionnaires group, "/editor" for one, is
// counted as Other too.
Metrics::Route Metrics::route(const QByteArray &path)
{
    static const std::pair<const char *, Route> kExact[] = { { "/v2/getFeedbackConfig", Route::Config },
        { "/v2/submitFeedbackEva", Route::Submit }, { "/", Route::ResultsPage }, { "/v2/report", Route::Report },
        { "/v2/export.csv", Route::Export }, { "/v2/erasure", Route::Erasure },
        { "/v2/questionnaires", Route::Questionnaires }, { "/healthz", Route::Healthz }, { "/readyz", Route::Readyz },
        { "/metrics", Route::Metrics }, { "/v2/reviewEvent", Route::ReviewEvent } };
    for (const auto &entry : kExact) {
        if (path == entry.first)
            return entry.second;
    }
    // The trailing slash keeps a path such as "/v2/questionnairesX" out of the group.
    if (path.startsWith("/v2/questionnaires/"))
        return Route::Questionnaires;
    return Route::Other;
}

void Metrics::request(Route route, int status, double seconds)
{
    const std::size_t index = std::size_t(route);
    // A 404 is counted at index 304. A status outside 100 to 599 has no counter and is skipped,
    // but its duration is still observed below.
    if (status >= kFirstStatus && status < kFirstStatus + kStatuses)
        add(m_requests[index][std::size_t(status - kFirstStatus)]);
    m_durations[index]->observe(seconds);
}

// Failed transactions enter the size and duration histograms as well; only the outcome counters
// tell them apart.
void Metrics::committed(std::size_t size, bool success, double seconds)
{
    m_batchSizes.observe(double(size));
    m_commitSeconds.observe(seconds);
    add(success ? m_commits : m_failedCommits);
}

void Metrics::databaseError(Operation operation, bool unavailable)
{
    // Index 1 holds the unavailable cases and 0 the other failures; render() reads them in the
    // same order.
    add(m_databaseErrors[std::size_t(operation)][unavailable ? 1 : 0]);
}

void Metrics::retentionRun(bool success, std::int64_t deleted)
{
    add(success ? m_retentionRuns : m_failedRetentionRuns);
    // Only a positive number is added, so a zero or negative one cannot wrap the unsigned total.
    // The outcome of the run plays no part in it.
    if (deleted > 0)
        m_retentionDeleted.fetch_add(std::uint64_t(deleted), std::memory_order_relaxed);
}

// Builds the text family by family. All samples of one name must stay together behind their
// family() call, so a new metric goes between two families, not inside one.
QByteArray Metrics::render() const
{
    QByteArray out;
    out.reserve(16 * 1024);
    const auto load
        = [](const auto &value) { return QByteArray::number(qlonglong(value.load(std::memory_order_relaxed))); };

    family(&out, "zrfeedback_http_requests_total", "counter", "Requests answered, by route and status code.");
    for (std::size_t route = 0; route < std::size_t(Route::Count); ++route) {
        for (int status = 0; status < kStatuses; ++status) {
            const std::uint64_t count = m_requests[route][std::size_t(status)].load(std::memory_order_relaxed);
            // Writes only the codes that have occurred; 12 routes with 500 codes each would
            // otherwise make 6000 lines.
            if (count == 0)
                continue;
            sample(&out, "zrfeedback_http_requests_total",
                QByteArray("route=\"") + routeLabel(Route(route)) + "\",code=\""
                    + QByteArray::number(status + kFirstStatus) + '"',
                QByteArray::number(qulonglong(count)));
        }
    }
    family(&out, "zrfeedback_http_request_duration_seconds", "histogram",
        "From the first byte of a request to the end of its answer, by route.");
    for (std::size_t route = 0; route < std::size_t(Route::Count); ++route)
        m_durations[route]->render(
            &out, "zrfeedback_http_request_duration_seconds", QByteArray("route=\"") + routeLabel(Route(route)) + '"');

    family(&out, "zrfeedback_http_open_connections", "gauge", "Client connections open now.");
    sample(&out, "zrfeedback_http_open_connections", {}, load(m_openConnections));
    family(&out, "zrfeedback_http_refused_total", "counter",
        "Connections and requests the front refused on its own, by reason: caps, deadlines and limits.");
    // Unlike the request counts, these are written at zero too, so each reason has a series before
    // its first refusal.
    for (std::size_t reason = 0; reason < std::size_t(Refusal::Count); ++reason)
        sample(&out, "zrfeedback_http_refused_total", QByteArray("reason=\"") + refusalLabel(Refusal(reason)) + '"',
            load(m_refused[reason]));

    family(&out, "zrfeedback_writer_queue_length", "gauge", "Submissions waiting for a writer's transaction.");
    sample(&out, "zrfeedback_writer_queue_length", {}, load(m_writerQueue));
    family(&out, "zrfeedback_writer_batch_size", "histogram", "Submissions per transaction of the writers.");
    m_batchSizes.render(&out, "zrfeedback_writer_batch_size", {});
    family(&out, "zrfeedback_commits_total", "counter", "Writer transactions, by outcome.");
    sample(&out, "zrfeedback_commits_total", "outcome=\"committed\"", load(m_commits));
    sample(&out, "zrfeedback_commits_total", "outcome=\"failed\"", load(m_failedCommits));
    family(&out, "zrfeedback_commit_duration_seconds", "histogram",
        "How long a writer's transaction took, committed or not.");
    m_commitSeconds.render(&out, "zrfeedback_commit_duration_seconds", {});
    family(&out, "zrfeedback_database_errors_total", "counter",
        "Database work that failed, by operation and kind (unavailable: the database could not be reached, "
        "answered 503).");
    for (std::size_t operation = 0; operation < std::size_t(Operation::Count); ++operation) {
        for (int unavailable = 0; unavailable < 2; ++unavailable)
            sample(&out, "zrfeedback_database_errors_total",
                QByteArray("operation=\"") + operationLabel(Operation(operation)) + "\",kind=\""
                    + (unavailable ? "unavailable" : "failed") + '"',
                load(m_databaseErrors[operation][std::size_t(unavailable)]));
    }
    family(&out, "zrfeedback_ready", "gauge", "1 while the last readiness check found the database answering.");
    // Shows 1 until setReady() is first called, because the flag starts out as ready.
    sample(&out, "zrfeedback_ready", {}, QByteArray::number(m_ready.load(std::memory_order_relaxed)));

    family(&out, "zrfeedback_retention_runs_total", "counter", "Runs of the retention job, by outcome.");
    sample(&out, "zrfeedback_retention_runs_total", "outcome=\"done\"", load(m_retentionRuns));
    sample(&out, "zrfeedback_retention_runs_total", "outcome=\"failed\"", load(m_failedRetentionRuns));
    family(&out, "zrfeedback_retention_deleted_total", "counter", "Submissions the retention job deleted.");
    sample(&out, "zrfeedback_retention_deleted_total", {}, load(m_retentionDeleted));

    // Read anew for each exposition, so these figures cost system calls and file reads at that
    // moment and nothing in between.
    const ProcessFigures process = processFigures();
    family(&out, "process_cpu_seconds_total", "counter", "User and system CPU time spent in seconds.");
    sample(&out, "process_cpu_seconds_total", {}, number(process.cpuSeconds));
    const auto gauge = [&out](const char *name, const char *help, double value) {
        // A negative value means unknown. Returning before family() leaves out the header lines as
        // well, so no metric appears without a sample.
        if (value < 0)
            return;
        family(&out, name, "gauge", help);
        sample(&out, name, {}, number(value));
    };
    gauge("process_resident_memory_bytes", "Resident memory size in bytes.", process.residentBytes);
    gauge("process_virtual_memory_bytes", "Virtual memory size in bytes.", process.virtualBytes);
    gauge("process_open_fds", "Number of open file descriptors.", process.openFds);
    gauge("process_max_fds", "Maximum number of open file descriptors.", process.maxFds);
    gauge("process_start_time_seconds", "Start time of the process since unix epoch in seconds.", process.startTime);
    return out;
}
