#pragma once

#include <QJsonArray>
#include <QString>

#include <vector>

// The questionnaires, one JSON file per product and language:
// <root>/<product id>/<language>.json, holding the configuration reply as
// the library reads it ({"code": 1, "data": [...]}). A language without a
// file gets the product's English.json. lookup() reads the files on every
// call; the service serves them through QuestionnaireCache.
class QuestionnaireFolder {
public:
    enum class Outcome {
        Found,
        UnknownProduct, // no folder, or neither the language nor English
        Unreadable, // the file exists but is not a questionnaire
    };

    struct Lookup {
        Outcome outcome = Outcome::UnknownProduct;
        QJsonArray questions;
        QString language; // the language whose file was served
        QString problem; // for Unreadable: what is wrong with which file
    };

    explicit QuestionnaireFolder(const QString &root);

    QString root() const { return m_root; }

    Lookup lookup(int pid, const QString &language) const;
    // One file as lookup() reads it, served as `language`.
    static Lookup read(const QString &path, const QString &language);

    struct Entry {
        int pid = 0;
        QString language;
    };
    // Every product and language that has a file, by product id and
    // language; whether a file is readable is for lookup() to say.
    std::vector<Entry> entries() const;

    // Whether a language name can stand as a file name in the product's
    // folder: no separators, no leading dot, no control characters. Any other
    // name is treated as a language without a file.
    static bool isPlainFileName(const QString &name);

private:
    QString m_root;
};
