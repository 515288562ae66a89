#pragma once

#include "PostgresServer.h"
#include "ServiceInstance.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The databases of a suite whose data rows run once on an SQLite file and
// once on a PostgreSQL server of the suite's own: a temporary folder for the
// files and logs, the server, and a fresh database for each call of
// location(), named by the suite's prefix and a running number. Without a
// server the postgresql rows are skipped, with the reason.
class TestDatabases {
public:
    explicit TestDatabases(const QString &prefix)
        : m_prefix(prefix)
    {
    }
    TestDatabases(const TestDatabases &) = delete;
    TestDatabases &operator=(const TestDatabases &) = delete;

    // For initTestCase(): false when the temporary folder is unusable. A
    // server that does not start fails nothing; its rows are skipped.
    bool setUp()
    {
        if (!m_dir.isValid())
            return false;
        m_hasPostgres = m_postgres.setUp(&m_postgresProblem);
        if (!m_hasPostgres)
            qWarning("PostgreSQL rows will be skipped: %s", qPrintable(m_postgresProblem));
        return true;
    }

    // For init(): a postgresql row with no server to run on.
    bool skipsRow() const { return qstrcmp(QTest::currentDataTag(), "postgresql") == 0 && !m_hasPostgres; }

    bool hasPostgres() const { return m_hasPostgres; }
    // Why there is no server.
    QString postgresProblem() const { return m_postgresProblem; }
    PostgresServer &postgres() { return m_postgres; }

    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    // How many databases location() has made.
    int count() const { return m_count; }

    // A fresh, empty database of the row's kind.
    QString location(const QString &kind)
    {
        const QString name = m_prefix + QString::number(++m_count);
        if (kind == QLatin1String("sqlite"))
            return m_dir.filePath(name + QStringLiteral(".db"));
        QString error;
        const QString uri = m_postgres.createDatabase(name, &error);
        if (uri.isEmpty())
            qWarning("%s", qPrintable(error));
        return uri;
    }

    // The service on the database at where, with its log in the folder
    // under logName; null, with the reason logged, when it does not start.
    std::unique_ptr<ServiceInstance> startService(
        const QString &where, const QString &logName, const QByteArray &token, const QStringList &arguments = {}) const
    {
        auto service = std::make_unique<ServiceInstance>(where, m_dir.filePath(logName), token, arguments);
        QString error;
        if (!service->start(&error)) {
            qWarning("%s", qPrintable(error));
            return nullptr;
        }
        return service;
    }

    // The "kind" column with its sqlite and postgresql rows.
    static void addKinds()
    {
        QTest::addColumn<QString>("kind");
        QTest::addRow("sqlite") << QStringLiteral("sqlite");
        QTest::addRow("postgresql") << QStringLiteral("postgresql");
    }

private:
    const QString m_prefix;
    QTemporaryDir m_dir;
    PostgresServer m_postgres;
    bool m_hasPostgres = false;
    QString m_postgresProblem;
    int m_count = 0;
};
