#include "Submission.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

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
    int integer(const QJsonObject &object, const QString &key, const QString &path,
        int min = INT_MIN, int max = INT_MAX)
    {
        if (!present(object, key, path))
            return 0;
        const QJsonValue value = object.value(key);
        const double number = value.toDouble();
        if (!value.isDouble() || !std::isfinite(number) || std::floor(number) != number
            || number < min || number > max) {
            if (min == INT_MIN && max == INT_MAX)
                fail(path, QStringLiteral("must be an integer"));
            else
                fail(path, QStringLiteral("must be an integer from %1 to %2").arg(min).arg(max));
            return 0;
        }
        return static_cast<int>(number);
    }

    QString string(const QJsonObject &object, const QString &key, const QString &path)
    {
        if (!present(object, key, path))
            return {};
        const QJsonValue value = object.value(key);
        if (!value.isString()) {
            fail(path, QStringLiteral("must be a string"));
            return {};
        }
        return value.toString();
    }

    QJsonArray array(const QJsonObject &object, const QString &key, const QString &path)
    {
        if (!present(object, key, path))
            return {};
        const QJsonValue value = object.value(key);
        if (!value.isArray()) {
            fail(path, QStringLiteral("must be an array"));
            return {};
        }
        return value.toArray();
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
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        if (reason)
            *reason = QStringLiteral("body is not valid JSON: %1 at offset %2")
                          .arg(error.errorString())
                          .arg(error.offset);
        return false;
    }
    if (!document.isObject()) {
        if (reason)
            *reason = QStringLiteral("body must be a JSON object");
        return false;
    }

    Checker check(reason);
    const QJsonObject top = document.object();
    Submission result;
    result.pid = check.integer(top, QStringLiteral("pid"), QStringLiteral("pid"));
    result.sysType = check.integer(top, QStringLiteral("sys_type"), QStringLiteral("sys_type"));
    result.account = check.string(top, QStringLiteral("account"), QStringLiteral("account"));
    result.device = check.string(top, QStringLiteral("device"), QStringLiteral("device"));
    result.version = check.string(top, QStringLiteral("version"), QStringLiteral("version"));
    result.other = check.string(top, QStringLiteral("other"), QStringLiteral("other"));
    result.stars = check.integer(top, QStringLiteral("stars"), QStringLiteral("stars"), 0, 5);
    result.lang = check.string(top, QStringLiteral("lang"), QStringLiteral("lang"));
    result.vipType = check.integer(top, QStringLiteral("vip_type"), QStringLiteral("vip_type"));

    const QJsonArray data = check.array(top, QStringLiteral("data"), QStringLiteral("data"));
    for (int i = 0; i < data.size() && !check.failed(); ++i) {
        const QString at = QStringLiteral("data[%1]").arg(i);
        const QJsonObject entry = check.object(data.at(i), at);
        if (check.failed())
            break;
        Answer answer;
        answer.type = check.integer(entry, QStringLiteral("type"), at + QStringLiteral(".type"));
        answer.question = check.string(entry, QStringLiteral("question"), at + QStringLiteral(".question"));
        const QString bodyPath = at + QStringLiteral(".answer");
        if (!check.present(entry, QStringLiteral("answer"), bodyPath))
            break;
        const QJsonObject answerBody = check.object(entry.value(QStringLiteral("answer")), bodyPath);
        if (check.failed())
            break;
        const QString optionsPath = bodyPath + QStringLiteral(".options");
        const QJsonArray options = check.array(answerBody, QStringLiteral("options"), optionsPath);
        for (int j = 0; j < options.size() && !check.failed(); ++j) {
            if (!options.at(j).isString())
                check.fail(QStringLiteral("%1[%2]").arg(optionsPath).arg(j), QStringLiteral("must be a string"));
            else
                answer.options.append(options.at(j).toString());
        }
        answer.boxContent = check.string(answerBody, QStringLiteral("box_content"),
            bodyPath + QStringLiteral(".box_content"));
        result.answers.append(answer);
    }

    if (check.failed())
        return false;
    if (out)
        *out = result;
    return true;
}
