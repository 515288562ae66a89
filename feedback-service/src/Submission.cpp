#include "Submission.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include "StrictJson.h"

#include <climits>
#include <cmath>

namespace {

// Collects the first problem found; the parse stops at it.
class Checker {
public:
    explicit Checker(QString *reason)
        : m_reason(reason)
    {
    }

    bool failed() const { return m_failed; }

    void fail(const QString &path, const QString &what)
    {
        if (m_failed)
            return;
        m_failed = true;
        if (m_reason)
            *m_reason = QStringLiteral("\"%1\" %2").arg(path, what);
    }

    bool present(const QJsonObject &object, const QString &key, const QString &path)
    {
        if (object.contains(key))
            return true;
        fail(path, QStringLiteral("is missing"));
        return false;
    }

    // JSON has only one number type; an integer member must hold a whole
    // number that fits the int the library sent it from.
    int integer(
        const QJsonObject &object, const QString &key, const QString &path, int min = INT_MIN, int max = INT_MAX)
    {
        if (!present(object, key, path))
            return 0;
        const QJsonValue value = object.value(key);
        const double number = value.toDouble();
        if (!value.isDouble() || !std::isfinite(number) || std::floor(number) != number || number < min
            || number > max) {
            if (min == INT_MIN && max == INT_MAX)
                fail(path, QStringLiteral("must be an integer"));
            else
                fail(path, QStringLiteral("must be an integer from %1 to %2").arg(min).arg(max));
            return 0;
        }
        return static_cast<int>(number);
    }

    // Lengths count UTF-16 units, as the library's own limits do.
    QString string(const QJsonValue &value, const QString &path, int maxLength)
    {
        if (!value.isString()) {
            fail(path, QStringLiteral("must be a string"));
            return {};
        }
        const QString text = value.toString();
        if (text.size() > maxLength) {
            fail(path, QStringLiteral("is longer than %1 characters").arg(maxLength));
            return {};
        }
        return text;
    }

    QString string(const QJsonObject &object, const QString &key, const QString &path, int maxLength)
    {
        if (!present(object, key, path))
            return {};
        return string(object.value(key), path, maxLength);
    }

    QJsonArray array(const QJsonObject &object, const QString &key, const QString &path, int maxEntries)
    {
        if (!present(object, key, path))
            return {};
        const QJsonValue value = object.value(key);
        if (!value.isArray()) {
            fail(path, QStringLiteral("must be an array"));
            return {};
        }
        const QJsonArray array = value.toArray();
        if (array.size() > maxEntries) {
            fail(path, QStringLiteral("has more than %1 entries").arg(maxEntries));
            return {};
        }
        return array;
    }

    QJsonObject object(const QJsonValue &value, const QString &path)
    {
        if (!value.isObject()) {
            fail(path, QStringLiteral("must be an object"));
            return {};
        }
        return value.toObject();
    }

private:
    QString *m_reason;
    bool m_failed = false;
};

} // namespace

bool Submission::parse(const QByteArray &body, Submission *out, QString *reason)
{
    QJsonValue document;
    QString syntaxError;
    if (!StrictJson::parse(body, &document, &syntaxError)) {
        if (reason)
            *reason = QStringLiteral("body is not valid JSON: %1").arg(syntaxError);
        return false;
    }
    if (!document.isObject()) {
        if (reason)
            *reason = QStringLiteral("body must be a JSON object");
        return false;
    }

    Checker check(reason);
    const QJsonObject top = document.toObject();
    Submission result;
    result.pid = check.integer(top, QStringLiteral("pid"), QStringLiteral("pid"));
    result.sysType = check.integer(top, QStringLiteral("sys_type"), QStringLiteral("sys_type"));
    result.account = check.string(top, QStringLiteral("account"), QStringLiteral("account"), kMaxAccount);
    result.device = check.string(top, QStringLiteral("device"), QStringLiteral("device"), kMaxDevice);
    result.version = check.string(top, QStringLiteral("version"), QStringLiteral("version"), kMaxVersion);
    result.other = check.string(top, QStringLiteral("other"), QStringLiteral("other"), kMaxOther);
    result.stars = check.integer(top, QStringLiteral("stars"), QStringLiteral("stars"), 0, 5);
    result.lang = check.string(top, QStringLiteral("lang"), QStringLiteral("lang"), kMaxLang);
    result.vipType = check.integer(top, QStringLiteral("vip_type"), QStringLiteral("vip_type"));

    const QJsonArray data = check.array(top, QStringLiteral("data"), QStringLiteral("data"), kMaxAnswers);
    for (int i = 0; i < data.size() && !check.failed(); ++i) {
        const QString at = QStringLiteral("data[%1]").arg(i);
        const QJsonObject entry = check.object(data.at(i), at);
        if (check.failed())
            break;
        Answer answer;
        answer.type = check.integer(entry, QStringLiteral("type"), at + QStringLiteral(".type"));
        answer.question
            = check.string(entry, QStringLiteral("question"), at + QStringLiteral(".question"), kMaxQuestion);
        const QString bodyPath = at + QStringLiteral(".answer");
        if (!check.present(entry, QStringLiteral("answer"), bodyPath))
            break;
        const QJsonObject answerBody = check.object(entry.value(QStringLiteral("answer")), bodyPath);
        if (check.failed())
            break;
        const QString optionsPath = bodyPath + QStringLiteral(".options");
        const QJsonArray options = check.array(answerBody, QStringLiteral("options"), optionsPath, kMaxOptions);
        for (int j = 0; j < options.size() && !check.failed(); ++j)
            answer.options.append(
                check.string(options.at(j), QStringLiteral("%1[%2]").arg(optionsPath).arg(j), kMaxOption));
        answer.boxContent = check.string(
            answerBody, QStringLiteral("box_content"), bodyPath + QStringLiteral(".box_content"), kMaxBoxContent);
        result.answers.append(answer);
    }

    if (check.failed())
        return false;
    if (out)
        *out = result;
    return true;
}
