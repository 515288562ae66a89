/*
 * Groups question texts that are one question in different languages or publications, with a
 * disjoint-set forest over the distinct (product, language, kind, text) keys. addDocument gives
 * each key a node and joins nodes that meet at one place of a publication; finish then labels each
 * group by its root, on the first find after a change. The option lookups skip the groups and read
 * one node's own occurrences, so their answers stay within the language asked about.
 */
#include "PublicationIndex.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

// The free text comes last, so a separator inside it cannot shift the fields before it.
QString PublicationIndex::key(int pid, const QString &lang, int type, const QString &text)
{
    // The unit separator appears in no language name and no number.
    return QStringLiteral("%1\x1f%2\x1f%3\x1f").arg(pid).arg(lang).arg(type) + text;
}

int PublicationIndex::nodeFor(const QString &key)
{
    auto found = m_byKey.constFind(key);
    if (found != m_byKey.constEnd())
        return *found;
    Node node;
    // A new node is its own parent, which is how root recognises the top of a group.
    node.parent = m_nodes.size();
    m_nodes.append(node);
    m_byKey.insert(key, node.parent);
    return node.parent;
}

int PublicationIndex::root(int node) const
{
    // A join points the higher index at the lower, so indexes fall on the way up and the walk
    // ends.
    while (m_nodes.at(node).parent != node)
        node = m_nodes.at(node).parent;
    return node;
}

void PublicationIndex::addDocument(int pid, const QString &lang, int publication, const QByteArray &questions)
{
    // The new document may join groups or bring a newer publication, so the labels are built again
    // at the next find.
    m_finished = false;
    const QJsonArray data = QJsonDocument::fromJson(questions).array();
    for (int position = 0; position < data.size(); ++position) {
        const QJsonObject question = data.at(position).toObject();
        const int type = question.value(QStringLiteral("type")).toInt();
        const int node = nodeFor(key(pid, lang, type, question.value(QStringLiteral("question")).toString()));
        Occurrence occurrence;
        occurrence.publication = publication;
        occurrence.position = position;
        for (const QJsonValue &option : question.value(QStringLiteral("options")).toArray())
            occurrence.options.append(option.toString());
        m_nodes[node].occurrences.append(occurrence);
        // Only a question of the same kind is the same question: a kind
        // that differs between languages is a mistake not to count together.
        const QString place = QStringLiteral("%1/%2/%3/%4").arg(pid).arg(publication).arg(position).arg(type);
        const auto first = m_places.constFind(place);
        if (first == m_places.constEnd()) {
            m_places.insert(place, node);
            continue;
        }
        // Roots are joined, not the nodes themselves, so whole groups merge. If node 0 is the
        // English text and node 3 the German one at the same place, node 3's parent becomes 0 and
        // both report question 0.
        const int a = root(*first);
        const int b = root(node);
        if (a != b)
            m_nodes[std::max(a, b)].parent = std::min(a, b);
    }
}

void PublicationIndex::finish() const
{
    if (m_finished)
        return;
    m_labels.clear();
    for (int node = 0; node < m_nodes.size(); ++node) {
        const int top = root(node);
        Match &label = m_labels[top];
        label.question = top;
        for (const Occurrence &occurrence : m_nodes.at(node).occurrences) {
            // The newest publication wins, and within it the lowest position. A label starts at
            // publication 0, so a publication number must be above 0 to be taken.
            if (occurrence.publication > label.publication
                || (occurrence.publication == label.publication && occurrence.position < label.position)) {
                label.publication = occurrence.publication;
                label.position = occurrence.position;
            }
        }
    }
    m_finished = true;
}

PublicationIndex::Match PublicationIndex::find(int pid, const QString &lang, int type, const QString &text) const
{
    const auto found = m_byKey.constFind(key(pid, lang, type, text));
    if (found == m_byKey.constEnd())
        return {};
    finish();
    return m_labels.value(root(*found));
}

int PublicationIndex::optionPosition(
    int pid, const QString &lang, int type, const QString &text, const QString &option) const
{
    const auto found = m_byKey.constFind(key(pid, lang, type, text));
    if (found == m_byKey.constEnd())
        return -1;
    int newest = 0;
    int position = -1;
    for (const Occurrence &occurrence : m_nodes.at(*found).occurrences) {
        const int index = int(occurrence.options.indexOf(option));
        if (index >= 0 && occurrence.publication > newest) {
            newest = occurrence.publication;
            position = index;
        }
    }
    return position;
}

QString PublicationIndex::optionText(int pid, const QString &lang, int type, const QString &text, int position) const
{
    const auto found = m_byKey.constFind(key(pid, lang, type, text));
    if (found == m_byKey.constEnd())
        return {};
    int newest = 0;
    QString option;
    for (const Occurrence &occurrence : m_nodes.at(*found).occurrences) {
        // An occurrence with fewer options is passed over, so an older publication can supply the
        // option: position 4 skips a newest list of three and takes an older one of five.
        if (position < occurrence.options.size() && occurrence.publication > newest) {
            newest = occurrence.publication;
            option = occurrence.options.at(position);
        }
    }
    return option;
}
