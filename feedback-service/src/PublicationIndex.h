#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

// Which question of which publication a stored answer answered, found by
// the texts a submission carries: its product, its language, the question's
// kind and text, and an option's text. The languages of one publication
// hold the same question at the same position, so every (language, kind,
// text) that stands at one position of one publication, in any of its
// publications, is the same question; each such question is named by its
// newest publication and position.
class PublicationIndex {
public:
    // One language's document of a publication (the stored "data" array).
    void addDocument(int pid, const QString &lang, int publication, const QByteArray &questions);

    struct Match {
        int question = -1; // the same for every text of the question; -1: none
        int publication = 0;
        int position = -1;
    };
    // The question (pid, lang, type, text) is, or question -1 when no
    // publication of the product holds that text in that language.
    Match find(int pid, const QString &lang, int type, const QString &text) const;
    // The position of `option` among the question's options in the newest
    // publication that holds both in that language, or -1.
    int optionPosition(int pid, const QString &lang, int type, const QString &text, const QString &option) const;
    // The option at `position` of the question in the newest publication
    // that holds it in that language, or empty.
    QString optionText(int pid, const QString &lang, int type, const QString &text, int position) const;

    bool isEmpty() const { return m_nodes.isEmpty(); }

private:
    struct Occurrence {
        int publication = 0;
        int position = 0;
        QVector<QString> options;
    };
    struct Node {
        int parent = 0;
        QVector<Occurrence> occurrences;
    };

    static QString key(int pid, const QString &lang, int type, const QString &text);
    int nodeFor(const QString &key);
    int root(int node) const;
    void finish() const;

    QVector<Node> m_nodes;
    QHash<QString, int> m_byKey;
    // Per (pid, publication, position, type): the node first seen there,
    // which every other language's text at that place joins.
    QHash<QString, int> m_places;
    mutable bool m_finished = false;
    mutable QHash<int, Match> m_labels; // by root
};
