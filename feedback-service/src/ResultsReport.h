#pragma once

#include <QHash>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <array>

class QJsonObject;

// What the product team reads: per product and version the number of
// submissions, how the scores are spread and what was answered to each
// question. Filled row by row from the store, then read by the JSON report
// and the results page alike, so the two never disagree.
class ResultsReport {
public:
    struct OptionCount {
        QString text;
        int count = 0;
    };

    struct Question {
        int type = 0;
        QString question;
        int answers = 0; // rows that carried the question
        int blank = 0; // of those, rows with nothing chosen and no text
        QVector<OptionCount> options; // most chosen first
        QStringList texts; // the non-empty text box contents, newest first
    };

    struct Version {
        QString version;
        int count = 0;
        std::array<int, 6> stars {}; // index 0: submitted without a score
        QString firstReceived;
        QString lastReceived;
        QVector<Question> questions;

        // Mean of the given scores (1 to 5); 0 when nobody gave one.
        double averageStars() const;
        int ratedCount() const;
    };

    struct Product {
        int pid = 0;
        int count = 0;
        QVector<Version> versions; // newest version first
    };

    void addSubmission(int pid, const QString &version, int stars, const QString &receivedAt);
    void addAnswer(int pid, const QString &version, int type, const QString &question, const QStringList &options,
        const QString &boxContent);

    // Products by id, versions newest first, options most chosen first.
    QVector<Product> products() const;
    int totalCount() const { return m_total; }

    QJsonObject toJson() const;

    // Orders version texts by their numeric parts, so "1.10" comes after "1.9".
    static bool versionLess(const QString &a, const QString &b);

private:
    Version &version(int pid, const QString &version);

    QVector<Product> m_products;
    QHash<int, int> m_productIndex;
    QHash<QPair<int, QString>, int> m_versionIndex;
    QHash<QPair<int, QString>, QHash<QPair<int, QString>, int>> m_questionIndex;
    int m_total = 0;
};
