#pragma once

#include <QString>
#include <QVector>

class QJsonArray;

// Asked against answered, as the results read it: per product and version
// how many review dialogs hosts reported as shown and how many of them
// ended with Submit or with a close, per language and, within the trend's
// range, per UTC day. Filled from the store's running totals.
class ResponseRates {
public:
    struct Counts {
        qint64 shown = 0;
        qint64 closed = 0;
        qint64 submitted = 0;

        // submitted / shown, from 0 to 1; only meaningful while shown > 0.
        double rate() const { return shown > 0 ? double(submitted) / double(shown) : 0.0; }
        void add(const Counts &other)
        {
            shown += other.shown;
            closed += other.closed;
            submitted += other.submitted;
        }
    };

    struct Language {
        QString lang;
        Counts counts;
    };

    struct Day {
        QString day; // YYYY-MM-DD, UTC
        Counts counts;
    };

    struct Version {
        int pid = 0;
        QString version;
        Counts counts;
        QVector<Language> languages; // by name
        QVector<Day> days; // oldest first, days without a showing left out
    };

    // One language's totals of all days, and one day's totals of all
    // languages (within the trend's range); rows come in any order.
    void addLanguage(int pid, const QString &version, const QString &lang, const Counts &counts);
    void addDay(int pid, const QString &version, const QString &day, const Counts &counts);

    // Products by id, each product's versions newest first.
    QVector<Version> versions() const;
    bool isEmpty() const { return m_versions.isEmpty(); }

    QJsonArray toJson() const;

private:
    Version &version(int pid, const QString &version);

    QVector<Version> m_versions;
};
