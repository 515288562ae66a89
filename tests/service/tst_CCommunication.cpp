// The JSON codec of the feedback service: configuration replies into
// questions, submission records into the posted document.

#include "ServiceTestSupport.h"
#include "TestBuilders.h"

#include "service/CCommunication.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

// Checks both directions of the JSON codec: replies turned into question lists, and a filled
// SubmitInfo turned into the text to post. The tables pair an input with its expected result,
// questions being compared as the one-line strings that zr_test::describe makes of them. A second
// set of rows runs ReadPlainQuestionReply beside QJsonDocument and ParseQuestionList, with the
// document route as the reference. Two tests without tables cover appending to a list that already
// has entries and a reply nested too deeply to parse.
Q_DECLARE_METATYPE(SubmitInfo)

using zr_review::CCommunication;

using zr_test::answer;
using zr_test::json;
namespace kind = zr_review::question_kind;

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to fill its table. The column names given there must match the QFETCH names, and the types
// must match too.
class tst_CCommunication : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parseQuestionList_data()
    {
        // An expected string reads
        // type|required|question|[index:option,...]|enable_textbox|box_prompt, one string per
        // question. An empty list means the reply added nothing.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("expected");

        // The rows that expect none share one rule: questions are taken only from a valid object
        // whose code is the number 1 and whose data is an array. A string '1', 1.5 and true do not
        // count as 1, even with a usable entry in data.
        const QStringList none;
        QTest::addRow("empty text") << QByteArray() << none;
        QTest::addRow("not JSON") << QByteArray("<html>502</html>") << none;
        QTest::addRow("truncated") << QByteArray("{\"code\":1,\"data\":[{\"type\":1") << none;
        QTest::addRow("top level is an array") << json("[{'code':1,'data':[{}]}]") << none;
        QTest::addRow("code 0") << json("{'code':0,'data':[{'type':1}]}") << none;
        QTest::addRow("code as the string 1") << json("{'code':'1','data':[{'type':1}]}") << none;
        QTest::addRow("code 1.5") << json("{'code':1.5,'data':[{'type':1}]}") << none;
        QTest::addRow("code true") << json("{'code':true,'data':[{'type':1}]}") << none;
        QTest::addRow("code missing") << json("{'data':[{'type':1}]}") << none;
        QTest::addRow("code 1 without data") << json("{'code':1}") << none;
        QTest::addRow("data empty") << json("{'code':1,'data':[]}") << none;
        QTest::addRow("data not an array") << json("{'code':1,'data':{'type':1}}") << none;
        // JSON has a single number type, so 1.0 equals 1 and the reply is accepted. The entry has
        // no question, options or prompt, which leaves those places empty in the string.
        QTest::addRow("code 1.0 is whole") << json("{'code':1.0,'data':[{'type':2,'required':1,'enable_textbox':1}]}")
                                           << QStringList { QStringLiteral("2|1||[]|1|") };

        // Questions keep the order of the data array, not of their type, and each option is
        // numbered from 0 by its place in options.
        QTest::addRow("full entries, reply order") << json(
            "{'code':1,'message':'ok','data':["
            "{'type':3,'required':1,'question':'How?','options':['Good','Bad'],'enable_textbox':1,'box_prompt':'Why'},"
            "{'type':2,'required':0,'question':'More?','enable_textbox':1,'box_prompt':'Tell us'}]}")
                                                   << QStringList { QStringLiteral("3|1|How?|[0:Good,1:Bad]|1|Why"),
                                                          QStringLiteral("2|0|More?|[]|1|Tell us") };
        // An element that is not an object still yields a question, with zeros and empty texts, so
        // four elements give four questions and later ones do not shift.
        QTest::addRow("elements that are not objects")
            << json("{'code':1,'data':[7,'text',null,[1]]}")
            << QStringList { QStringLiteral("0|0||[]|0|"), QStringLiteral("0|0||[]|0|"), QStringLiteral("0|0||[]|0|"),
                   QStringLiteral("0|0||[]|0|") };
        // The parser has to write 0 when the key is absent; leaving the field alone would keep the
        // value the constructor gave it.
        QTest::addRow("absent required is 0, not the constructed 1")
            << json("{'code':1,'data':[{'type':1,'question':'Q','options':['A']}]}")
            << QStringList { QStringLiteral("1|0|Q|[0:A]|0|") };
        QTest::addRow("options empty array")
            << json("{'code':1,'data':[{'type':1,'options':[]}]}") << QStringList { QStringLiteral("1|0||[]|0|") };
        QTest::addRow("options not an array")
            << json("{'code':1,'data':[{'type':1,'options':'A,B'}]}") << QStringList { QStringLiteral("1|0||[]|0|") };
        // The number and the object become empty texts at 1 and 2 instead of being dropped.
        // Dropping them would move 'D' from index 3 to index 1.
        QTest::addRow("option that is not a string keeps its place")
            << json("{'code':1,'data':[{'type':1,'options':['A',5,{'t':1},'D']}]}")
            << QStringList { QStringLiteral("1|0||[0:A,1:,2:,3:D]|0|") };
        // No conversion between JSON types takes place: the string '1' and true both give 0 for a
        // numeric field, and a number or an array gives an empty text.
        QTest::addRow("wrong types read as absent") << json(
            "{'code':1,'data':[{'type':'1','required':true,'question':5,'enable_textbox':'1','box_prompt':[]}]}")
                                                    << QStringList { QStringLiteral("0|0||[]|0|") };
        // Fractions are not rounded or cut: 1.5 gives 0, not 1 or 2, and 2.25 gives 0, not 2.
        QTest::addRow("numbers that are not whole read as 0")
            << json("{'code':1,'data':[{'type':1.5,'required':0.5,'enable_textbox':2.25}]}")
            << QStringList { QStringLiteral("0|0||[]|0|") };
        QTest::addRow("unknown keys ignored")
            << json("{'code':1,'extra':{'a':1},'data':[{'type':2,'id':99,'enable_textbox':1}]}")
            << QStringList { QStringLiteral("2|0||[]|1|") };
        // The second type, question and options win, so 3, 'b' and the empty array replace 1, 'a'
        // and ['x']. The earlier option must not linger in the result.
        QTest::addRow("a repeated key keeps its last value") << json(
            "{'code':1,'data':[{'type':1,'question':'a','type':3,'options':['x'],'question':'b','options':[]}]}")
                                                             << QStringList { QStringLiteral("3|0|b|[]|0|") };
        QTest::addRow("Chinese and Arabic text")
            << QString::fromUtf8(json("{'code':1,'data':[{'type':3,'required':1,'question':'您满意吗？','options':['"
                                      "满意','جيد'],'box_prompt':'اكتب هنا'}]}"))
                   .toUtf8()
            << QStringList { QString::fromUtf8("3|1|您满意吗？|[0:满意,1:جيد]|0|اكتب هنا") };
        QTest::addRow("escaped text") << QByteArray(
            "{\"code\":1,\"data\":[{\"question\":\"a \\\"b\\\" \\\\ c\\nd \\u00e9\"}]}")
                                      << QStringList { QString::fromUtf8("0|0|a \"b\" \\ c\nd é|[]|0|") };
    }

    void parseQuestionList()
    {
        // The list starts empty, so its description shows exactly what this one call appended.
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, expected);
        QVector<QuestionInfo> list;
        CCommunication::ParseQuestionList(list, QString::fromUtf8(reply));
        QCOMPARE(zr_test::describe(list), expected);
    }

    // The controller reads a plainly well-formed reply without a document;
    // whenever that reader answers, it must answer what the document does,
    // and it must answer for the replies the service sends.
    void plainReadAgreesWithTheDocument_data()
    {
        // True in plain means the reader has to accept the reply. False asks for less: it may
        // accept or decline, but if it accepts, its result must match the document's.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("plain");

        // Fills a text to exactly kMaxTextLength, counted in UTF-16 units as QString does. The mix
        // covers characters of one, two, three and four UTF-8 bytes, so the byte length is well
        // above the unit count.
        QString text;
        while (text.size() < CCommunication::kMaxTextLength)
            text += QString::fromUtf8("Quality, 品质, جودة; \xf0\x9f\x98\x80 ");
        text.truncate(CCommunication::kMaxTextLength);
        QJsonArray largest;
        // Puts the question count, option count and text length at their limits together, so a
        // limit that is off by one in the reader shows up as a refusal. The i % 2 makes required
        // alternate between 0 and 1.
        for (int i = 0; i < CCommunication::kMaxQuestions; ++i) {
            QJsonArray options;
            for (int j = 0; j < CCommunication::kMaxOptions; ++j)
                options.append(text);
            largest.append(QJsonObject { { QStringLiteral("type"), 1 }, { QStringLiteral("required"), i % 2 },
                { QStringLiteral("question"), text }, { QStringLiteral("options"), options },
                { QStringLiteral("enable_textbox"), 1 }, { QStringLiteral("box_prompt"), text } });
        }
        // Wraps the entries as a successful reply. The format argument lets the same content
        // appear both without whitespace and with line breaks and indentation between the tokens.
        const auto reply = [](const QJsonArray &data, QJsonDocument::JsonFormat format) {
            return QJsonDocument(QJsonObject { { QStringLiteral("code"), 1 }, { QStringLiteral("message"), QString() },
                                     { QStringLiteral("data"), data } })
                .toJson(format);
        };
        QTest::addRow("largest allowed, compact") << reply(largest, QJsonDocument::Compact) << true;
        QTest::addRow("largest allowed, indented") << reply(largest, QJsonDocument::Indented) << true;
        // Repeats the first entry to reach kMaxQuestions + 1. The compact row above already stored
        // its own bytes, so it is unaffected by this change.
        largest.append(largest.at(0));
        QTest::addRow("one question too many") << reply(largest, QJsonDocument::Compact) << false;
        QTest::addRow("escapes") << QByteArray(
            "{\"code\":1,\"data\":[{\"type\":1,\"question\":\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t"
            "\\u00e9\\u4e2d\\ud83d\\ude00\",\"options\":[\"x\"]}]}")
                                 << true;
        // Here code comes after data, so the reader meets the questions before it can know whether
        // the reply succeeded. It must also step over the nested value of the unknown key x.
        QTest::addRow("members in any order, unknown ones")
            << json("{'data':[{'x':[1,{'y':null}],'options':[],'type':2,'box_prompt':'p'}],'message':'m','code':1}")
            << true;

        // Every byte inside a text, raw and after a backslash.
        for (int byte = 1; byte < 256; ++byte) {
            const QByteArray c(1, char(byte));
            // Raw bytes bring in the cases that break a text: 34 is the quote that ends it early,
            // values below 32 must be escaped in JSON, and a lone byte from 128 up is not valid
            // UTF-8.
            QTest::addRow("byte %d", byte)
                << QByteArray("{\"code\":1,\"data\":[{\"type\":1,\"question\":\"a" + c + "b\"}]}") << false;
            // Only a few letters and signs may follow a backslash. For 'u' the text goes on with
            // "b" and the closing quote, so the four hex digits are incomplete.
            QTest::addRow("escaped byte %d", byte)
                << QByteArray("{\"code\":1,\"data\":[{\"type\":1,\"question\":\"a\\" + c + "b\"}]}") << false;
        }
        for (const char *unit :
            { "0000", "001f", "d800", "dc00", "fffe", "ffff", "fdd0", "d83d\\u0041", "D83D\\uDE00" })
            QTest::addRow("\\u%s", unit) << QByteArray("{\"code\":1,\"data\":[{\"question\":\"\\u") + unit + "\"}]}"
                                         << false;
        // Each number is used twice, as type, which is read, and as the unknown n, which is
        // skipped. Among them are 01 and a bare minus, which are not JSON, 1.0 and 1e0, which
        // equal 1, 2147483648, one more than a 32-bit int holds, and 1E400, beyond the range of a
        // double.
        for (const char *number : { "0", "-0", "1", "-1", "01", "1.0", "1e0", "999999999", "1000000000", "-999999999",
                 "2147483648", "1.5", "0.0000001", "123456789012345678", "1E400", "-" })
            QTest::addRow("type %s", number)
                << QByteArray("{\"code\":1,\"data\":[{\"type\":") + number + ",\"n\":" + number + "}]}" << false;
        // JSON allows only space, tab, line feed and carriage return between tokens; form feed,
        // vertical tab and the no-break space are there to be refused. The row name shows the
        // first byte only, so the no-break space appears as c2.
        for (const char *whitespace : { " ", "\t", "\n", "\r", "\f", "\v", "\xc2\xa0" })
            QTest::addRow("whitespace %02x", static_cast<unsigned char>(whitespace[0]))
                << QByteArray("{\"code\":1") + whitespace + ",\"data\":[]}" << false;

        // The grammar's own cases, in the places the reader reads and skips.
        const QDir suite(QStringLiteral(ZR_JSON_TEST_SUITE));
        const QStringList files = suite.entryList({ QStringLiteral("*.json") }, QDir::Files, QDir::Name);
        // A wrong or empty directory gives an empty file list rather than an error. Without this
        // check the loop would add no rows and the test would pass without having tried the suite.
        QVERIFY(files.size() > 300);
        for (const QString &name : files) {
            QFile file(suite.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray value = file.readAll();
            // Kept in a variable so that the pointer from constData stays valid for all the addRow
            // calls below.
            const QByteArray tag = name.toUtf8();
            QTest::addRow("%s whole", tag.constData()) << value << false;
            for (const char *place : { "code", "data", "type", "question", "options", "option", "extra" }) {
                // A valid reply with one slot for each place. The file's bytes are pasted in
                // unparsed, so a malformed file makes the whole reply malformed, while a valid one
                // tests a single value in that position.
                QByteArray reply
                    = "{\"code\":1,\"data\":[{\"type\":1,\"question\":\"q\",\"options\":[\"o\"],\"x\":0}]}";
                // Held as a QByteArray so that the comparisons below look at the characters;
                // comparing two const char pointers would compare addresses.
                const QByteArray at = place;
                // For "data" the value goes in as an extra element before the question, and for
                // "option" after "o", so the known neighbour shows whether reading continued
                // correctly. The other places have their value replaced: a file holding 7 gives
                // "code":7, which is not a successful reply.
                if (at == "code")
                    reply.replace("\"code\":1", "\"code\":" + value);
                else if (at == "data")
                    reply.replace("\"data\":[{", "\"data\":[" + value + ",{");
                else if (at == "type")
                    reply.replace("\"type\":1", "\"type\":" + value);
                else if (at == "question")
                    reply.replace("\"question\":\"q\"", "\"question\":" + value);
                else if (at == "options")
                    reply.replace("\"options\":[\"o\"]", "\"options\":" + value);
                else if (at == "option")
                    reply.replace("[\"o\"]", "[\"o\"," + value + "]");
                else
                    reply.replace("\"x\":0", "\"x\":" + value);
                QTest::addRow("%s in %s", tag.constData(), place) << reply << false;
            }
        }
    }

    void plainReadAgreesWithTheDocument()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, plain);
        // The controller's reading through the document.
        QVector<QuestionInfo> expected;
        // A reply counts as read only if it parses and code is the whole number 1. The default
        // passed to toInt is 0, so a missing or unsuitable code cannot pass.
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(reply, &error);
        const QJsonObject root = document.object();
        const bool read = error.error == QJsonParseError::NoError && root.value(QLatin1String("code")).toInt(0) == 1;
        if (read)
            CCommunication::ParseQuestionList(expected, root.value(QLatin1String("data")).toArray());

        // The list starts with one default question, which reveals whether the reader appends or
        // overwrites, and whether it leaves something behind when it declines.
        QVector<QuestionInfo> list { QuestionInfo() };
        // Accepting is allowed only where the document route accepts as well. The same default
        // question is then put in front of the expected list, so the two line up entry by entry.
        if (CCommunication::ReadPlainQuestionReply(list, reply)) {
            QVERIFY(read);
            expected.prepend(QuestionInfo());
            QCOMPARE(zr_test::describe(list), zr_test::describe(expected));
        } else {
            // Declining is a fault only in rows marked plain. The list must be back to its one
            // entry, since questions left from a half-read reply would be doubled by a second
            // reading through the document.
            QVERIFY(!plain);
            QCOMPARE(list.size(), 1);
        }
    }

    void parseAppendsWithoutClearing()
    {
        // One list goes through three calls. The middle reply has code 0, so it must neither add
        // its question nor remove the first, and the third adds its question at the end.
        QVector<QuestionInfo> list;
        CCommunication::ParseQuestionList(
            list, QString::fromUtf8(json("{'code':1,'data':[{'type':1,'question':'first'}]}")));
        CCommunication::ParseQuestionList(
            list, QString::fromUtf8(json("{'code':0,'data':[{'type':1,'question':'ignored'}]}")));
        CCommunication::ParseQuestionList(
            list, QString::fromUtf8(json("{'code':1,'data':[{'type':2,'question':'second'}]}")));
        QCOMPARE(zr_test::describe(list),
            (QStringList { QStringLiteral("1|0|first|[]|0|"), QStringLiteral("2|0|second|[]|0|") }));
    }

    void parseSurvivesDeepNesting()
    {
        // Qt's parser refuses nesting past its limit: the whole reply then
        // counts as invalid, and nothing is added.
        QByteArray deep = "{\"code\":1,\"data\":[{\"type\":1,\"options\":";
        // The brackets are balanced and code is 1, so depth is the only reason to refuse this
        // reply. If it were accepted, the entry with type 1 would appear in the list.
        deep += QByteArray(100000, '[') + QByteArray(100000, ']') + "}]}";
        QVector<QuestionInfo> list;
        CCommunication::ParseQuestionList(list, QString::fromLatin1(deep));
        QVERIFY(list.isEmpty());
    }

    void buildSubmitJson_data()
    {
        QTest::addColumn<SubmitInfo>("info");
        QTest::addColumn<QByteArray>("expected");

        // The expected bytes fix the layout: keys in alphabetical order, four spaces per level, an
        // empty array spread over two lines and a line break at the end. The unset pid and
        // sys_type are sent as -1, while stars and vip_type are sent as 0.
        QTest::addRow("default record") << SubmitInfo()
                                        << QByteArray("{\n"
                                                      "    \"account\": \"\",\n"
                                                      "    \"data\": [\n"
                                                      "    ],\n"
                                                      "    \"device\": \"\",\n"
                                                      "    \"lang\": \"\",\n"
                                                      "    \"other\": \"\",\n"
                                                      "    \"pid\": -1,\n"
                                                      "    \"stars\": 0,\n"
                                                      "    \"sys_type\": -1,\n"
                                                      "    \"version\": \"\",\n"
                                                      "    \"vip_type\": 0\n"
                                                      "}\n");

        // Every field gets a value different from its default, so one that is left out or written
        // under another key changes the output.
        SubmitInfo full;
        full.pid = 1234;
        full.sys_type = 1;
        full.account = QStringLiteral("someone@example.org");
        full.device = QStringLiteral("Win10 x64 \"Pro\"");
        full.version = QStringLiteral("2.5.0.17");
        full.other = QStringLiteral("tab\there");
        full.stars = 4;
        full.lang = QString::fromUtf8("中文");
        full.vip_type = 3;
        full.data << answer(kind::SingleChoice, QStringLiteral("Say \"why\"\\how\nnow?"),
            { QStringLiteral("Good"), QStringLiteral("Fast") }, QStringLiteral("fine"))
                  << answer(kind::FreeText, QString::fromUtf8("Anything else? ✓"), {},
                         QStringLiteral("line 1\r\nline 2\u0001"))
                  << answer(kind::MultipleChoice, QStringLiteral("Nothing chosen"), {}, QString());
        QTest::addRow("full record with escapes")
            << full
            << QString::fromUtf8("{\n"
                                 "    \"account\": \"someone@example.org\",\n"
                                 "    \"data\": [\n"
                                 "        {\n"
                                 "            \"answer\": {\n"
                                 "                \"box_content\": \"fine\",\n"
                                 "                \"options\": [\n"
                                 "                    \"Good\",\n"
                                 "                    \"Fast\"\n"
                                 "                ]\n"
                                 "            },\n"
                                 "            \"question\": \"Say \\\"why\\\"\\\\how\\nnow?\",\n"
                                 "            \"type\": 3\n"
                                 "        },\n"
                                 "        {\n"
                                 "            \"answer\": {\n"
                                 "                \"box_content\": \"line 1\\r\\nline 2\\u0001\",\n"
                                 "                \"options\": [\n"
                                 "                ]\n"
                                 "            },\n"
                                 "            \"question\": \"Anything else? ✓\",\n"
                                 "            \"type\": 2\n"
                                 "        },\n"
                                 "        {\n"
                                 "            \"answer\": {\n"
                                 "                \"box_content\": \"\",\n"
                                 "                \"options\": [\n"
                                 "                ]\n"
                                 "            },\n"
                                 "            \"question\": \"Nothing chosen\",\n"
                                 "            \"type\": 1\n"
                                 "        }\n"
                                 "    ],\n"
                                 "    \"device\": \"Win10 x64 \\\"Pro\\\"\",\n"
                                 "    \"lang\": \"中文\",\n"
                                 "    \"other\": \"tab\\there\",\n"
                                 "    \"pid\": 1234,\n"
                                 "    \"stars\": 4,\n"
                                 "    \"sys_type\": 1,\n"
                                 "    \"version\": \"2.5.0.17\",\n"
                                 "    \"vip_type\": 3\n"
                                 "}\n")
                   .toUtf8();
    }

    void buildSubmitJson()
    {
        QFETCH(SubmitInfo, info);
        QFETCH(QByteArray, expected);
        // Starts with text in it, so a builder that appends would fail the byte comparison.
        QString json = QStringLiteral("replaced, not appended to");
        CCommunication::BuildSubmitJson(json, info);
        QCOMPARE(json.toUtf8(), expected);

        // Same record, same bytes; and the texts read back unchanged.
        QString again;
        CCommunication::BuildSubmitJson(again, info);
        QCOMPARE(again, json);
        const QJsonObject root = QJsonDocument::fromJson(json.toUtf8()).object();
        QCOMPARE(root.value(QLatin1String("device")).toString(), info.device);
        const QJsonArray data = root.value(QLatin1String("data")).toArray();
        // A mismatch ends the test here, so the loop can use the same index in both lists without
        // running past the end of info.data.
        QCOMPARE(data.size(), info.data.size());
        for (int i = 0; i < data.size(); ++i) {
            const QJsonObject item = data.at(i).toObject();
            QCOMPARE(item.value(QLatin1String("question")).toString(), info.data.at(i).question);
            QCOMPARE(item.value(QLatin1String("answer")).toObject().value(QLatin1String("box_content")).toString(),
                info.data.at(i).box_content);
        }
    }
};

// The moc include that follows has to stay: the Q_OBJECT class is defined in this source file, so
// its generated code must be compiled together with it.
ZR_TEST_GUILESS_MAIN(tst_CCommunication)
#include "tst_CCommunication.moc"
