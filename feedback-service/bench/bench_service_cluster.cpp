// Submissions per second through nginx to one service instance and to two,
// each deployment as scripts/serve-cluster starts it (its own PostgreSQL,
// nginx with TLS in front), with the database, every instance, nginx and
// the posting clients pinned to cores of their own: the ratio says what a
// second instance adds when it does not share the first one's cores. The
// two deployments run side by side, idle in turn, and are measured
// alternately; prints each repetition and min/median/max of the ratios.
// Asserts nothing.
//
//   bench_service_cluster [--seconds N] [--repetitions N] [--connections N]
//                         [--db-cores LIST] [--instance-cores LIST;LIST] [--front-cores LIST]
//                         [--client-cores LIST]
//
// Lists as "2,3" or "2-3"; the defaults take cores 0-11 in pairs (database,
// instance 1, instance 2, nginx) and four for the clients.

#include "BenchSupport.h"
#include "ServiceInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <httplib.h>
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace {

cpu_set_t cpuSet(const std::vector<int> &cores)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int core : cores)
        CPU_SET(core, &set);
    return set;
}

qint64 parentOf(const QString &pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // "pid (name) state ppid ...": the name may hold spaces.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : -1;
}

// CPU seconds the process has used, with its children's when asked (the
// database server's backends).
double cpuSeconds(qint64 pid, bool children)
{
    const auto own = [](const QString &process) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(process));
        if (!stat.open(QIODevice::ReadOnly))
            return 0.0;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // utime and stime, fields 14 and 15 of the line.
        if (fields.size() <= 12)
            return 0.0;
        return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
    };
    double total = own(QString::number(pid));
    if (children) {
        const QDir proc(QStringLiteral("/proc"));
        for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (parentOf(entry) == pid)
                total += own(entry);
        }
    }
    return total;
}

// Every thread of the process, and of its children when asked: a
// PostgreSQL server's backends and helpers, nginx's workers.
void pinProcess(qint64 pid, const std::vector<int> &cores, bool children)
{
    const cpu_set_t set = cpuSet(cores);
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        sched_setaffinity(pid_t(tid.toInt()), sizeof(set), &set);
    if (!children)
        return;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (parentOf(entry) == pid)
            pinProcess(entry.toLongLong(), cores, false);
    }
}

class Cluster {
public:
    Cluster(const QString &dir, int instances)
        : m_dir(dir)
        , m_instances(instances)
    {
    }
    ~Cluster() { stop(); }
    Cluster(const Cluster &) = delete;
    Cluster &operator=(const Cluster &) = delete;

    bool start(QString *error)
    {
        m_started = run(
            { QStringLiteral("start"), m_dir, QStringLiteral("--instances"), QString::number(m_instances) }, error);
        return m_started;
    }

    QString value(const QString &key) const
    {
        QFile file(m_dir + QStringLiteral("/cluster.env"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith(key.toUtf8() + '='))
                return QString::fromUtf8(line.mid(key.size() + 1)).trimmed();
        }
        return {};
    }
    qint64 pidIn(const QString &file) const
    {
        QFile pid(m_dir + file);
        return pid.open(QIODevice::ReadOnly) ? pid.readLine().trimmed().toLongLong() : -1;
    }

    void pin(const std::vector<int> &db, const std::vector<std::vector<int>> &instances, const std::vector<int> &front)
    {
        pinProcess(pidIn(QStringLiteral("/pg/data/postmaster.pid")), db, true);
        for (int n = 1; n <= m_instances; ++n) {
            const std::vector<int> &cores = instances.at(std::size_t(n - 1) % instances.size());
            pinProcess(value(QStringLiteral("INSTANCE_%1_PID").arg(n)).toLongLong(), cores, false);
        }
        pinProcess(pidIn(QStringLiteral("/nginx/nginx.pid")), front, true);
    }

    // CPU seconds used so far by the database and by each instance.
    std::vector<double> cpu() const
    {
        std::vector<double> seconds { cpuSeconds(pidIn(QStringLiteral("/pg/data/postmaster.pid")), true) };
        for (int n = 1; n <= m_instances; ++n)
            seconds.push_back(cpuSeconds(value(QStringLiteral("INSTANCE_%1_PID").arg(n)).toLongLong(), false));
        return seconds;
    }
    // The writer's line each instance logged when it stopped.
    QStringList writerLines() const
    {
        QStringList lines;
        for (int n = 1; n <= m_instances; ++n) {
            QFile log(m_dir + QStringLiteral("/instance-%1.log").arg(n));
            if (!log.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &line : log.readAll().split('\n')) {
                if (line.contains("the writer took"))
                    lines << QString::fromUtf8(line);
            }
        }
        return lines;
    }
    void stop()
    {
        if (m_started)
            run({ QStringLiteral("stop"), m_dir });
        m_started = false;
    }

    // A connection to the deployment's database, as its instances log in.
    PGconn *connectDatabase() const
    {
        QFile password(m_dir + QStringLiteral("/db-password"));
        const QByteArray secret = password.open(QIODevice::ReadOnly) ? password.readAll().trimmed() : QByteArray();
        const QByteArray port = value(QStringLiteral("PG_PORT")).toUtf8();
        const char *keywords[] = { "host", "port", "user", "password", "dbname", nullptr };
        const char *values[]
            = { "127.0.0.1", port.constData(), "zrfeedback", secret.constData(), "zrfeedback", nullptr };
        return PQconnectdbParams(keywords, values, 0);
    }

    int frontPort() const { return value(QStringLiteral("FRONT_PORT")).toInt(); }
    QString certificate() const { return m_dir + QStringLiteral("/tls/cert.pem"); }
    int instances() const { return m_instances; }

private:
    static bool run(const QStringList &arguments, QString *error = nullptr)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZRFEEDBACK_SERVICE"), ServiceInstance::executable());
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("bash"),
            QStringList { QStringLiteral(ZRFEEDBACK_SOURCE_DIR "/scripts/serve-cluster") } + arguments);
        const bool finished = process.waitForFinished(180000);
        const bool ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (!ok && error)
            *error = QString::fromLocal8Bit(process.readAll());
        return ok;
    }

    QString m_dir;
    int m_instances;
    bool m_started = false;
};

// Submissions answered 200 per second through the front by `connections`
// keep-alive TLS clients, each submission with a key of its own.
double postRate(const Cluster &cluster, int connections, double seconds, const std::string &keyPrefix,
    const std::vector<int> &cores, int *failures)
{
    std::atomic<int> stored { 0 };
    std::atomic<int> failed { 0 };
    std::atomic<int> ready { 0 };
    std::atomic<bool> go { false };
    std::atomic<bool> stop { false };
    const std::string certificate = cluster.certificate().toStdString();
    std::vector<std::thread> clients;
    for (int c = 0; c < connections; ++c) {
        clients.emplace_back([&, c] {
            if (!cores.empty()) {
                const cpu_set_t set = cpuSet(cores);
                pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
            }
            httplib::SSLClient client("127.0.0.1", cluster.frontPort());
            client.set_ca_cert_path(certificate.c_str());
            client.enable_server_certificate_verification(true);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            client.set_read_timeout(60);
            QString text = QStringLiteral("submission %1: ").arg(c);
            while (text.size() < 640)
                text += QStringLiteral("the export dialog should remember the last folder; ");
            const QByteArray body = sampleSubmission(c % 6, text.left(640));
            const std::string prefix = keyPrefix + '-' + std::to_string(c) + '-';
            // The TLS handshake and the first request before the clock runs.
            client.Post("/v2/submitFeedbackEva", { { "Idempotency-Key", prefix + "warm" } }, body.constData(),
                std::size_t(body.size()), "application/json");
            ++ready;
            while (!go)
                std::this_thread::yield();
            for (int n = 0; !stop; ++n) {
                const auto result
                    = client.Post("/v2/submitFeedbackEva", { { "Idempotency-Key", prefix + std::to_string(n) } },
                        body.constData(), std::size_t(body.size()), "application/json");
                if (result && result->status == 200)
                    ++stored;
                else
                    ++failed;
            }
        });
    }
    while (ready < connections)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    QElapsedTimer timer;
    timer.start();
    go = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(qint64(seconds * 1000)));
    stop = true;
    const double elapsed = double(timer.nsecsElapsed());
    for (std::thread &client : clients)
        client.join();
    *failures = failed;
    return stored * 1e9 / elapsed;
}

// What the instances' database sessions are doing, sampled every 20 ms
// while `running` holds: a wait-event profile, the view that tells a
// server busy working from one waiting for its disk or for another
// transaction's row locks, and for a lock the table being written.
class WaitSampler {
public:
    explicit WaitSampler(const Cluster &cluster)
        : m_conn(cluster.connectDatabase())
        , m_thread([this] { run(); })
    {
    }
    ~WaitSampler()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        PQfinish(m_conn);
    }
    WaitSampler(const WaitSampler &) = delete;
    WaitSampler &operator=(const WaitSampler &) = delete;

    QString summary()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        qint64 total = 0;
        for (const auto &entry : m_counts)
            total += entry.second;
        QString text;
        for (const auto &entry : m_counts) {
            if (total > 0 && entry.second * 100 >= total)
                text += QStringLiteral(" %1 %2%").arg(entry.first).arg(entry.second * 100 / total);
        }
        return text.isEmpty() ? QStringLiteral(" (no samples)") : text;
    }

private:
    void run()
    {
        while (!m_stop && PQstatus(m_conn) == CONNECTION_OK) {
            // A lock wait names the table its statement writes, so that
            // waits on the shared running totals tell from any others.
            PGresult *result = PQexec(m_conn,
                "SELECT COALESCE(wait_event_type || ':' || wait_event, 'on CPU')"
                " || CASE WHEN wait_event_type = 'Lock' THEN COALESCE(' on '"
                " || substring(query FROM '(?:INSERT INTO|UPDATE|DELETE FROM) ([a-z_]+)'), '') ELSE '' END"
                " FROM pg_stat_activity WHERE application_name = 'zrfeedback-service' AND state <> 'idle'");
            if (PQresultStatus(result) == PGRES_TUPLES_OK) {
                for (int row = 0; row < PQntuples(result); ++row)
                    ++m_counts[QString::fromUtf8(PQgetvalue(result, row, 0))];
            }
            PQclear(result);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    PGconn *m_conn;
    std::map<QString, qint64> m_counts;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

double numberAfter(const QStringList &arguments, const QString &name, double fallback)
{
    const int at = arguments.indexOf(name);
    return at > 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toDouble() : fallback;
}

QString textAfter(const QStringList &arguments, const QString &name, const QString &fallback)
{
    const int at = arguments.indexOf(name);
    return at > 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : fallback;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const double seconds = std::max(0.5, numberAfter(arguments, QStringLiteral("--seconds"), 3));
    const int repetitions = std::max(1, int(numberAfter(arguments, QStringLiteral("--repetitions"), 5)));
    const int connections = std::max(1, int(numberAfter(arguments, QStringLiteral("--connections"), 64)));
    const QString dbText = textAfter(arguments, QStringLiteral("--db-cores"), QStringLiteral("0-1"));
    const QString instanceText = textAfter(arguments, QStringLiteral("--instance-cores"), QStringLiteral("2-3;4-5"));
    const QString frontText = textAfter(arguments, QStringLiteral("--front-cores"), QStringLiteral("6-7"));
    const QString clientText = textAfter(arguments, QStringLiteral("--client-cores"), QStringLiteral("8-11"));
    std::vector<std::vector<int>> instanceCores;
    for (const QString &list : instanceText.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        instanceCores.push_back(coreList(list));
    if (instanceCores.empty())
        instanceCores.emplace_back();
    const std::vector<int> dbCores = coreList(dbText);
    const std::vector<int> frontCores = coreList(frontText);
    const std::vector<int> clientCores = coreList(clientText);

    QTemporaryDir folder;
    // The database server runs as a user of its own, nginx's workers too:
    // both pass through.
    QFile::setPermissions(folder.path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ExeGroup
            | QFileDevice::ExeOther);
    std::vector<std::unique_ptr<Cluster>> clusters;
    for (const int instances : { 1, 2 }) {
        clusters.push_back(
            std::make_unique<Cluster>(folder.filePath(QStringLiteral("cluster-%1").arg(instances)), instances));
        QString error;
        if (!clusters.back()->start(&error)) {
            std::printf("cluster of %d skipped: %s\n", instances, qPrintable(error.trimmed()));
            return 0;
        }
        clusters.back()->pin(dbCores, instanceCores, frontCores);
    }
    std::printf("%d x %.1f s at %d keep-alive TLS connections through nginx; cores: database %s, instances %s,"
                " nginx %s, clients %s\n",
        repetitions, seconds, connections, qPrintable(dbText), qPrintable(instanceText), qPrintable(frontText),
        qPrintable(clientText));
    std::fflush(stdout);

    std::vector<double> ratios;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        double rates[2] = { 0, 0 };
        QString usage[2];
        int failures[2] = { 0, 0 };
        // Which goes first alternates, so that neither always meets the
        // disk after the other's burst.
        for (int turn = 0; turn < 2; ++turn) {
            const int which = (turn + repetition) % 2;
            const std::vector<double> before = clusters[std::size_t(which)]->cpu();
            QElapsedTimer wall;
            wall.start();
            WaitSampler sampler(*clusters[std::size_t(which)]);
            rates[which] = postRate(*clusters[std::size_t(which)], connections, seconds,
                "r" + std::to_string(repetition), clientCores, &failures[which]);
            const std::vector<double> after = clusters[std::size_t(which)]->cpu();
            const double elapsed = double(wall.nsecsElapsed()) / 1e9;
            QString busy = QStringLiteral("database %1").arg((after[0] - before[0]) / elapsed, 0, 'f', 2);
            for (std::size_t i = 1; i < after.size(); ++i)
                busy += QStringLiteral(", instance %1 %2").arg(i).arg((after[i] - before[i]) / elapsed, 0, 'f', 2);
            usage[which] = busy + QStringLiteral("; database sessions:") + sampler.summary();
        }
        const double ratio = rates[0] > 0 ? rates[1] / rates[0] : 0;
        ratios.push_back(ratio);
        std::printf("#%d: one instance %6.0f/s%s, two %6.0f/s%s; ratio %.2f\n", repetition + 1, rates[0],
            failures[0] ? qPrintable(QStringLiteral(" (%1 failed)").arg(failures[0])) : "", rates[1],
            failures[1] ? qPrintable(QStringLiteral(" (%1 failed)").arg(failures[1])) : "", ratio);
        // Cores kept busy while posting, by the busy time over the wall clock.
        std::printf("    one: busy cores %s\n    two: busy cores %s\n", qPrintable(usage[0]), qPrintable(usage[1]));
        std::fflush(stdout);
    }
    std::sort(ratios.begin(), ratios.end());
    const std::size_t at = ratios.size() / 2;
    const double median = ratios.size() % 2 ? ratios[at] : (ratios[at - 1] + ratios[at]) / 2;
    std::printf("two instances / one, %zu repetitions: min %.2f  median %.2f  max %.2f  (goal: median >= 1.6)\n",
        ratios.size(), ratios.front(), median, ratios.back());
    for (const auto &cluster : clusters) {
        cluster->stop();
        for (const QString &line : cluster->writerLines())
            std::printf("%d instance(s): %s\n", cluster->instances(), qPrintable(line));
    }
    return 0;
}
