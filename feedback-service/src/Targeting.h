#pragma once

#include <QByteArray>
#include <QDate>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVector>

// Whom a publication is served to, every rule optional (absent: everyone):
//   {"versions": {"from": "2.4", "to": "2.6.1"}, "languages": ["English"],
//    "from": "2027-01-01", "to": "2027-01-31", "share": 10}
// Host versions compare by their dotted numbers, each end on as many parts
// as it gives ("2.6.1" takes in 2.6.1.9), both ends included; languages are
// the `lang` values asked for (an English publication serves other
// languages as the fallback); the days are UTC days, both included; the
// share is the percentage of configuration requests answered with the
// questionnaire, the others with an empty one.
class Targeting {
public:
    // Checks a publication's "targeting" member; null or undefined is
    // everyone. False with a one-line reason naming the member.
    static bool parse(const QJsonValue &value, Targeting *out, QString *reason);
    // Rules as stored (checked when they were published); empty text is
    // everyone.
    static Targeting fromStored(const QByteArray &json);

    bool isEveryone() const;
    // Compact JSON text to store, empty for everyone.
    QByteArray toStored() const;
    // The rules as the management API shows them, null for everyone.
    QJsonValue toJson() const;
    // The rules in words, for the results page: "host versions 2.4 to
    // 2.6.1; languages English, Arabic; from 2027-01-01 to 2027-01-31; 10 %
    // of requests", or "everyone".
    QString describe() const;

    // Whether a request of this host version (empty or unreadable: unknown)
    // and language on this UTC day is one the publication is meant for,
    // before the share. An unknown host version is outside any range.
    bool admits(const QString &hostVersion, const QString &language, const QDate &today) const;
    // The percentage of admitted requests to answer with the questionnaire.
    double share() const { return m_share; }

    // The dotted numbers of a version text, or empty when it does not start
    // with one ("2.4.0.7" -> 2, 4, 0, 7; "2.4 beta" -> 2, 4).
    static QVector<qint64> versionParts(const QString &version);

private:
    QString m_versionFrom;
    QString m_versionTo;
    QVector<qint64> m_fromParts;
    QVector<qint64> m_toParts;
    bool m_hasLanguages = false;
    QStringList m_languages;
    QDate m_firstDay;
    QDate m_lastDay;
    bool m_hasShare = false;
    double m_share = 100;
};
