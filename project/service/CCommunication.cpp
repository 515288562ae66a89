#include "CCommunication.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

namespace zr_review {

namespace {

// QJsonValue::toInt already gives the default for non-numbers, for numbers
// that are not whole and for whole numbers outside the int range.
int readInt(const QJsonObject &object, QLatin1String key)
{
    return object.value(key).toInt(0);
}

// Keyed reads rather than a walk over the members: Qt keeps an object's keys
// sorted, so a lookup is a short binary search on the stored key, while the
// walk builds a QString for every key it passes (measured slower, see the
// service benchmark). A missing or mistyped member gives the field's default.
QuestionInfo readQuestion(const QJsonObject &object)
{
    QuestionInfo question;
    question.type = readInt(object, QLatin1String("type"));
    // An absent "required" means optional, unlike a default-constructed entry.
    question.required = readInt(object, QLatin1String("required"));
    question.question = object.value(QLatin1String("question")).toString();
    const QJsonArray texts = object.value(QLatin1String("options")).toArray();
    question.options.reserve(texts.size());
    int index = 0;
    for (const QJsonValue &text : texts)
        question.options.append(QuestionOption { index++, text.toString() });
    question.enable_textbox = readInt(object, QLatin1String("enable_textbox"));
    question.box_prompt = object.value(QLatin1String("box_prompt")).toString();
    return question;
}

QJsonObject answerObject(const QuestionAnswer &answer)
{
    QJsonArray options;
    for (const QString &option : answer.options)
        options.append(option);

    QJsonObject body;
    body.insert(QLatin1String("options"), options);
    body.insert(QLatin1String("box_content"), answer.box_content);

    QJsonObject object;
    object.insert(QLatin1String("type"), answer.type);
    object.insert(QLatin1String("question"), answer.question);
    object.insert(QLatin1String("answer"), body);
    return object;
}

} // namespace

CCommunication::CCommunication(QObject *parent)
    : QObject(parent)
{
}

CCommunication::~CCommunication() = default;

void CCommunication::ParseQuestionList(QVector<QuestionInfo> &list, const QString &reply)
{
    if (reply.isEmpty())
        return;
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(reply.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return;
    const QJsonObject root = document.object();
    if (readInt(root, QLatin1String("code")) != 1)
        return;
    ParseQuestionList(list, root.value(QLatin1String("data")).toArray());
}

void CCommunication::ParseQuestionList(QVector<QuestionInfo> &list, const QJsonArray &data)
{
    list.reserve(list.size() + data.size());
    for (const QJsonValue &element : data)
        list.append(readQuestion(element.toObject()));
}

QString CCommunication::CheckQuestionCount(int count)
{
    if (count > kMaxQuestions)
        return QStringLiteral("%1 questions, more than %2").arg(count).arg(kMaxQuestions);
    return {};
}

QString CCommunication::CheckQuestionLimits(const QVector<QuestionInfo> &list)
{
    QString count = CheckQuestionCount(list.size());
    if (!count.isEmpty())
        return count;
    for (int i = 0; i < list.size(); ++i) {
        const QuestionInfo &question = list.at(i);
        if (question.options.size() > kMaxOptions)
            return QStringLiteral("question %1 has %2 options, more than %3")
                .arg(i + 1)
                .arg(question.options.size())
                .arg(kMaxOptions);
        int longest = qMax(question.question.size(), question.box_prompt.size());
        for (const QuestionOption &option : question.options)
            longest = qMax(longest, option.text.size());
        if (longest > kMaxTextLength)
            return QStringLiteral("question %1 has a text of %2 characters, more than %3")
                .arg(i + 1)
                .arg(longest)
                .arg(kMaxTextLength);
    }
    return {};
}

void CCommunication::BuildSubmitJson(QString &json, const SubmitInfo &info)
{
    QJsonObject root;
    root.insert(QLatin1String("pid"), info.pid);
    root.insert(QLatin1String("sys_type"), info.sys_type);
    root.insert(QLatin1String("account"), info.account);
    root.insert(QLatin1String("device"), info.device);
    root.insert(QLatin1String("version"), info.version);
    root.insert(QLatin1String("other"), info.other);
    root.insert(QLatin1String("stars"), info.stars);
    root.insert(QLatin1String("lang"), info.lang);
    root.insert(QLatin1String("vip_type"), info.vip_type);

    QJsonArray data;
    for (const QuestionAnswer &answer : info.data)
        data.append(answerObject(answer));
    root.insert(QLatin1String("data"), data);

    json = QString::fromUtf8(QJsonDocument(root).toJson());
}

} // namespace zr_review
