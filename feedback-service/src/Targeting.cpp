/*
 * Turns a publication's targeting rules from JSON into checked fields, and those fields back into
 * JSON, stored text or words, and decides whether a request falls under them. parse() is the
 * strict way in, and fromStored() runs stored text through it again. A rule's presence is kept
 * apart from its value: non-empty part lists, valid dates and the two flags mark what was given,
 * and isEveryone(), toJson() and describe() go by these marks. admits() tests languages, days and
 * versions but not the share, which the caller has to apply through share().
 */
#include "Targeting.h"

#include "QuestionnaireFolder.h"
#include "StrictJson.h"
#include "Submission.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Only the message in parseBound() uses this; the limit itself is the {0,7} in its pattern (one
// number plus up to seven more), so the two must change together.
constexpr int kMaxVersionParts = 8;
constexpr int kMaxLanguages = 100;

// A bound of the version range: one to eight dotted numbers, nothing else,
// so that a typo is refused rather than read as some other range.
bool parseBound(const QJsonValue &value, const QString &where, QString *text, QVector<qint64> *parts, QString *reason)
{
    // Nine digits per number keep each part well inside a qint64. "2.4" passes, while "2.4 beta"
    // is refused here although versionParts() would read it as 2, 4.
    static const QRegularExpression dotted(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,7}$"));
    if (!value.isString() || !dotted.match(value.toString()).hasMatch()) {
        *reason = QStringLiteral("\"%1\" must be a version of 1 to %2 dotted numbers, such as \"2.4\"")
                      .arg(where)
                      .arg(kMaxVersionParts);
        return false;
    }
    *text = value.toString();
    *parts = Targeting::versionParts(*text);
    return true;
}

bool parseDay(const QJsonValue &value, const QString &where, QDate *day, QString *reason)
{
    *day = QDate::fromString(value.toString(), Qt::ISODate);
    // Formatting the day again and comparing it with the input refuses text that the parser
    // accepts but that is not written exactly as YYYY-MM-DD. A value that is no string reads as
    // empty text and so as an invalid day.
    if (!value.isString() || !day->isValid() || day->toString(Qt::ISODate) != value.toString()) {
        *reason = QStringLiteral("\"%1\" must be a day YYYY-MM-DD").arg(where);
        return false;
    }
    return true;
}

// -1, 0 or 1 as `version` compares with `bound` on the bound's own parts:
// the parts the bound leaves out do not count, and those the version
// leaves out are 0.
int compareOnBound(const QVector<qint64> &version, const QVector<qint64> &bound)
{
    for (int i = 0; i < bound.size(); ++i) {
        const qint64 part = i < version.size() ? version.at(i) : 0;
        if (part != bound.at(i))
            return part < bound.at(i) ? -1 : 1;
    }
    return 0;
}

// Orders two bounds over the longer of both, with missing parts as 0, so neither "2.4" nor "2.4.0"
// is less than the other and a range between them is accepted. Unlike compareOnBound(), no part of
// either side is ignored.
bool boundLess(const QVector<qint64> &a, const QVector<qint64> &b)
{
    const int parts = int(std::max(a.size(), b.size()));
    for (int i = 0; i < parts; ++i) {
        const qint64 left = i < a.size() ? a.at(i) : 0;
        const qint64 right = i < b.size() ? b.at(i) : 0;
        if (left != right)
            return left < right;
    }
    return false;
}

QString percent(double share)
{
    // Six significant digits without trailing zeros: 10 gives "10" and 33.3333333 gives "33.3333".
    // toJson() keeps the unrounded number.
    return QString::number(share, 'g', 6);
}

} // namespace

QVector<qint64> Targeting::versionParts(const QString &version)
{
    // Reads leniently, since host versions come from requests: leading spaces are skipped and text
    // after the dotted numbers is dropped. "v2.4" does not start with a number and gives an empty
    // list, which admits() takes as an unknown version.
    static const QRegularExpression leading(QStringLiteral("^\\s*([0-9]{1,9}(?:\\.[0-9]{1,9})*)"));
    const QRegularExpressionMatch match = leading.match(version);
    QVector<qint64> parts;
    if (!match.hasMatch())
        return parts;
    for (const QString &part : match.captured(1).split(QLatin1Char('.')))
        parts.append(part.toLongLong());
    return parts;
}

// Starts from a fresh object, so rules from an earlier use of `out` cannot linger. Fields are
// filled as each member passes its check, so after a false return `out` may hold some of the rules
// and must not be used.
bool Targeting::parse(const QJsonValue &value, Targeting *out, QString *reason)
{
    *out = Targeting();
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isObject()) {
        *reason = QStringLiteral("\"targeting\" must be an object or null");
        return false;
    }
    const QJsonObject rules = value.toObject();
    static const QStringList known { QStringLiteral("versions"), QStringLiteral("languages"), QStringLiteral("from"),
        QStringLiteral("to"), QStringLiteral("share") };
    // An unknown member is an error rather than ignored, because a misspelt rule would otherwise
    // drop out and the publication would reach more people than intended.
    for (auto it = rules.begin(); it != rules.end(); ++it) {
        if (!known.contains(it.key())) {
            *reason = QStringLiteral("\"targeting\" has no member \"%1\" (it takes versions, languages, from, to "
                                     "and share)")
                          .arg(it.key());
            return false;
        }
    }

    const QJsonValue versions = rules.value(QStringLiteral("versions"));
    if (!versions.isUndefined() && !versions.isNull()) {
        // toObject() gives an empty object for any other type, so the keys can be examined before
        // the type is tested. all_of is true for no keys at all, which is why emptiness has its
        // own test below.
        const QJsonObject range = versions.toObject();
        const QStringList keys = range.keys();
        const bool onlyBounds = std::all_of(keys.begin(), keys.end(),
            [](const QString &key) { return key == QLatin1String("from") || key == QLatin1String("to"); });
        if (!versions.isObject() || range.isEmpty() || !onlyBounds) {
            *reason = QStringLiteral("\"targeting.versions\" must be {\"from\": ..., \"to\": ...} with one or both");
            return false;
        }
        if (range.contains(QStringLiteral("from"))
            && !parseBound(range.value(QStringLiteral("from")), QStringLiteral("targeting.versions.from"),
                &out->m_versionFrom, &out->m_fromParts, reason))
            return false;
        if (range.contains(QStringLiteral("to"))
            && !parseBound(range.value(QStringLiteral("to")), QStringLiteral("targeting.versions.to"),
                &out->m_versionTo, &out->m_toParts, reason))
            return false;
        // Checked only when both bounds were given; a bound that was left out has an empty part
        // list, which boundLess() would read as zeros.
        if (!out->m_fromParts.isEmpty() && !out->m_toParts.isEmpty() && boundLess(out->m_toParts, out->m_fromParts)) {
            *reason = QStringLiteral("\"targeting.versions.from\" must not come after \"to\"");
            return false;
        }
    }

    const QJsonValue languages = rules.value(QStringLiteral("languages"));
    if (!languages.isUndefined() && !languages.isNull()) {
        const QJsonArray names = languages.toArray();
        // An empty list is refused rather than taken as no restriction, and the limit counts names
        // before duplicates are dropped.
        if (!languages.isArray() || names.isEmpty() || names.size() > kMaxLanguages) {
            *reason = QStringLiteral("\"targeting.languages\" must be a list of 1 to %1 language names; leave it "
                                     "out for every language")
                          .arg(kMaxLanguages);
            return false;
        }
        for (int i = 0; i < names.size(); ++i) {
            const QString name = names.at(i).toString();
            if (!names.at(i).isString() || name.size() > Submission::kMaxLang
                || !QuestionnaireFolder::isPlainFileName(name)) {
                *reason = QStringLiteral("\"targeting.languages[%1]\" must be a plain name of at most %2 characters")
                              .arg(i)
                              .arg(Submission::kMaxLang);
                return false;
            }
            // Repeated names are kept once, in the order of their first appearance, which is also
            // the order that toJson() and describe() show.
            if (!out->m_languages.contains(name))
                out->m_languages.append(name);
        }
        out->m_hasLanguages = true;
    }

    // Unlike "versions" and "languages", where null means the rule is absent, a null day fails in
    // parseDay(), and a null share is refused below.
    if (rules.contains(QStringLiteral("from"))
        && !parseDay(rules.value(QStringLiteral("from")), QStringLiteral("targeting.from"), &out->m_firstDay, reason))
        return false;
    if (rules.contains(QStringLiteral("to"))
        && !parseDay(rules.value(QStringLiteral("to")), QStringLiteral("targeting.to"), &out->m_lastDay, reason))
        return false;
    // Equal days pass and make a range of one day, as both ends are included.
    if (out->m_firstDay.isValid() && out->m_lastDay.isValid() && out->m_lastDay < out->m_firstDay) {
        *reason = QStringLiteral("\"targeting.from\" must not come after \"targeting.to\"");
        return false;
    }

    const QJsonValue share = rules.value(QStringLiteral("share"));
    if (!share.isUndefined()) {
        // Written as a negated range test so that a NaN, for which every comparison is false, is
        // refused too. Both 0 and 100 are valid.
        if (!share.isDouble() || !(share.toDouble() >= 0 && share.toDouble() <= 100)) {
            *reason = QStringLiteral("\"targeting.share\" must be a percentage from 0 to 100");
            return false;
        }
        // An explicit 100 limits nothing but still counts as a rule, so isEveryone() is then false
        // and the share is stored and described.
        out->m_hasShare = true;
        out->m_share = share.toDouble();
    }
    return true;
}

Targeting Targeting::fromStored(const QByteArray &json)
{
    Targeting targeting;
    if (json.isEmpty())
        return targeting;
    QJsonValue value;
    QString reason;
    // Checked when published; a row that no longer reads (edited by hand)
    // serves nobody rather than everyone.
    if (!StrictJson::parse(json, &value, &reason) || !parse(value, &targeting, &reason)) {
        // The failed parse() may have left some rules behind, so they are cleared before the share
        // is set to 0. admits() can still return true for this object; it is share() that keeps
        // the questionnaire back.
        targeting = Targeting();
        targeting.m_hasShare = true;
        targeting.m_share = 0;
    }
    return targeting;
}

bool Targeting::isEveryone() const
{
    return m_fromParts.isEmpty() && m_toParts.isEmpty() && !m_hasLanguages && !m_firstDay.isValid()
        && !m_lastDay.isValid() && !m_hasShare;
}

// Writes the member names that parse() reads, so the result can be parsed again. Version bounds go
// out as the text that was entered, not rebuilt from their parts.
QJsonValue Targeting::toJson() const
{
    if (isEveryone())
        return QJsonValue(QJsonValue::Null);
    QJsonObject rules;
    if (!m_fromParts.isEmpty() || !m_toParts.isEmpty()) {
        QJsonObject range;
        if (!m_fromParts.isEmpty())
            range.insert(QStringLiteral("from"), m_versionFrom);
        if (!m_toParts.isEmpty())
            range.insert(QStringLiteral("to"), m_versionTo);
        rules.insert(QStringLiteral("versions"), range);
    }
    if (m_hasLanguages)
        rules.insert(QStringLiteral("languages"), QJsonArray::fromStringList(m_languages));
    if (m_firstDay.isValid())
        rules.insert(QStringLiteral("from"), m_firstDay.toString(Qt::ISODate));
    if (m_lastDay.isValid())
        rules.insert(QStringLiteral("to"), m_lastDay.toString(Qt::ISODate));
    if (m_hasShare)
        rules.insert(QStringLiteral("share"), m_share);
    return rules;
}

QByteArray Targeting::toStored() const
{
    // Also guards the line below: toJson() gives null for everyone, which toObject() would turn
    // into "{}" instead of the empty text that fromStored() takes as no rules.
    if (isEveryone())
        return {};
    return QJsonDocument(toJson().toObject()).toJson(QJsonDocument::Compact);
}

QString Targeting::describe() const
{
    if (isEveryone())
        return QStringLiteral("everyone");
    QStringList parts;
    if (!m_fromParts.isEmpty() && !m_toParts.isEmpty())
        parts += QStringLiteral("host versions %1 to %2").arg(m_versionFrom, m_versionTo);
    else if (!m_fromParts.isEmpty())
        parts += QStringLiteral("host versions from %1").arg(m_versionFrom);
    else if (!m_toParts.isEmpty())
        parts += QStringLiteral("host versions up to %1").arg(m_versionTo);
    if (m_hasLanguages)
        parts += QStringLiteral("languages %1").arg(m_languages.join(QStringLiteral(", ")));
    if (m_firstDay.isValid() && m_lastDay.isValid())
        parts += QStringLiteral("from %1 to %2 (UTC)")
                     .arg(m_firstDay.toString(Qt::ISODate), m_lastDay.toString(Qt::ISODate));
    else if (m_firstDay.isValid())
        parts += QStringLiteral("from %1 (UTC)").arg(m_firstDay.toString(Qt::ISODate));
    else if (m_lastDay.isValid())
        parts += QStringLiteral("until %1 (UTC)").arg(m_lastDay.toString(Qt::ISODate));
    if (m_hasShare)
        parts += QStringLiteral("%1 % of requests").arg(percent(m_share));
    return parts.join(QStringLiteral("; "));
}

// The language must match a listed name exactly, including case. The version comes last because an
// unreadable one matters only when there is a range: without bounds such a request is still
// admitted.
bool Targeting::admits(const QString &hostVersion, const QString &language, const QDate &today) const
{
    if (m_hasLanguages && !m_languages.contains(language))
        return false;
    if ((m_firstDay.isValid() && today < m_firstDay) || (m_lastDay.isValid() && today > m_lastDay))
        return false;
    if (m_fromParts.isEmpty() && m_toParts.isEmpty())
        return true;
    const QVector<qint64> version = versionParts(hostVersion);
    if (version.isEmpty())
        return false;
    if (!m_fromParts.isEmpty() && compareOnBound(version, m_fromParts) < 0)
        return false;
    return m_toParts.isEmpty() || compareOnBound(version, m_toParts) <= 0;
}
