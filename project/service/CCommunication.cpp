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

QString readString(const QJsonObject &object, QLatin1String key)
{
    return object.value(key).toString();
}

QuestionInfo readQuestion(const QJsonObject &object)
{
    QuestionInfo question;
    question.type = readInt(object, QLatin1String("type"));
    // An absent "required" means optional, unlike a default-constructed entry.
    question.required = readInt(object, QLatin1String("required"));
    question.question = readString(object, QLatin1String("question"));
    const auto options = object.constFind(QLatin1String("options"));
    if (options != object.constEnd()) {
        const QJsonArray texts = options.value().toArray();
        question.options.reserve(texts.size());
        for (int j = 0; j < texts.size(); ++j) {
            QuestionOption option;
            option.index = j;
            option.text = texts.at(j).toString();
            question.options.append(option);
        }
    }
    question.enable_textbox = readInt(object, QLatin1String("enable_textbox"));
    question.box_prompt = readString(object, QLatin1String("box_prompt"));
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
    const QJsonArray data = root.value(QLatin1String("data")).toArray();
    list.reserve(list.size() + data.size());
    for (const QJsonValue &element : data)
        list.append(readQuestion(element.toObject()));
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
