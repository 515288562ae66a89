#pragma once

#include "ResponseRates.h"

#include <QHash>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <array>

class PublicationIndex;
class QJsonObject;

// What the product team reads: per product and version the number of
// submissions, how the scores are spread and what was answered to each
// question. Filled from aggregates the database computes, then read by the
// JSON report and the results page alike, so the two never disagree.
class ResultsReport {
public:
    // One language's share of a question or option that several languages
    // asked in their own words.
    struct LanguageCount {
        QString lang; // languages that share the text are named together, "English, German"
        QString text;
        int count = 0;
    };

    struct OptionCount {
        QString text;
        int count = 0;
        QVector<LanguageCount> languages; // with a publication: each language's count
    };

    // A question's answers in one language (or in the languages that share its text).
    struct LanguageAnswers {
        QString lang;
        QString question;
        int answers = 0;
        int blank = 0;
        int textCount = 0;
    };

    // A user's free text and the language of the questionnaire it answered.
    struct Text {
        QString text;
        QString lang;
    };

    struct Question {
        int type = 0;
        QString question;
        QString lang; // the language of every answer, empty when they differ
        int answers = 0; // rows that carried the question
        int blank = 0; // of those, rows with nothing chosen and no text
        int textCount = 0; // of those, rows with a text
        QVector<OptionCount> options; // most chosen first
        QVector<Text> texts; // one page of the texts, newest first
        // The publication and position the question's texts were found at,
        // every language's answers counted together: 0 and -1 when no
        // publication holds its text, counted as it was asked.
        int publication = 0;
        int position = -1;
        QVector<LanguageAnswers> languages;
        // Filled with the question: how many of its answers came in each language.
        QHash<QString, int> answersByLanguage;

        // The pages of texts there are: a question counted in several
        // languages pages through each language's texts side by side.
        int textPageCount() const;
    };

    // One day of a version's submissions within the trend's range.
    struct Day {
        QString day; // YYYY-MM-DD, UTC
        int count = 0;
        int rated = 0;
        double averageStars = 0; // of the rated ones
    };

    struct Version {
        QString version;
        int count = 0;
        std::array<int, 6> stars {}; // index 0: submitted without a score
        QString firstReceived;
        QString lastReceived;
        QVector<Question> questions;
        QVector<Day> days; // within the trend's range, oldest first, days without submissions left out

        // Mean of the given scores (1 to 5); 0 when nobody gave one.
        double averageStars() const;
        int ratedCount() const;
    };

    struct Product {
        int pid = 0;
        int count = 0;
        QVector<Version> versions; // newest version first
    };

    // The range of the per-day trend, both days included (YYYY-MM-DD, UTC).
    void setTrendRange(const QString &from, const QString &to)
    {
        m_trendFrom = from;
        m_trendTo = to;
    }
    QString trendFrom() const { return m_trendFrom; }
    QString trendTo() const { return m_trendTo; }

    // What the figures are narrowed to. With the whole history they count
    // every day and the range above is the trend's only; otherwise, once a
    // range is set, every figure counts the submissions of its days alone.
    // An empty list leaves that field open. Two versions compared are laid
    // out side by side; they are the versions shown as well.
    struct Filter {
        bool wholeHistory = false;
        QStringList versions;
        QStringList languages;
        QStringList compared;
    };
    void setFilter(const Filter &filter) { m_filter = filter; }
    const Filter &filter() const { return m_filter; }
    // Whether every figure counts the range's days only.
    bool countsRange() const { return !m_trendFrom.isEmpty() && !m_filter.wholeHistory; }

    // Every version and language stored, whatever the filter, for the
    // page's choices: versions newest first, languages by name.
    void addChoice(int pid, const QString &version, const QString &lang);
    QStringList versionChoices() const;
    QStringList languageChoices() const;

    // Free texts come in pages, newest first; page 0 is the newest.
    static constexpr int kTextsPerPage = 50;
    void setTextPage(int page) { m_textPage = page < 0 ? 0 : page; }
    int textPage() const { return m_textPage; }

    // Filled from the store's aggregates: the submissions of one version
    // with one score, then its questions in the order of the questionnaire
    // now in use, their option counts and one page of their texts.
    void addScores(int pid, const QString &version, int stars, int count, const QString &firstReceived,
        const QString &lastReceived);
    void addQuestion(int pid, const QString &version, int type, const QString &question, int answers, int blank,
        int textCount, const QString &lang);
    void addOption(
        int pid, const QString &version, int type, const QString &question, const QString &option, int count);
    void addDay(int pid, const QString &version, const QString &day, int count, int rated, double averageStars);
    void addText(
        int pid, const QString &version, int type, const QString &question, const QString &text, const QString &lang);
    void addQuestionLanguage(
        int pid, const QString &version, int type, const QString &question, const QString &lang, int answers);

    // Counts each question asked in several languages once: the texts that
    // stand at one position of one publication, whichever language they are
    // in, become one question with each language's answers beside the
    // total. Questions whose text no publication holds stay as they are.
    void mapToPublications(const PublicationIndex &index);

    // Products by id, versions newest first, options most chosen first.
    QVector<Product> products() const;
    int totalCount() const { return m_total; }

    QJsonObject toJson() const;

    // How many review dialogs were shown and answered, beside the answers.
    ResponseRates &responses() { return m_responses; }
    const ResponseRates &responses() const { return m_responses; }

    // Orders version texts by their numeric parts, so "1.10" comes after "1.9".
    static bool versionLess(const QString &a, const QString &b);

private:
    Version &version(int pid, const QString &version);
    Question &question(int pid, const QString &version, int type, const QString &question);

    QVector<Product> m_products;
    QHash<int, int> m_productIndex;
    QHash<QPair<int, QString>, int> m_versionIndex;
    QHash<QPair<int, QString>, QHash<QPair<int, QString>, int>> m_questionIndex;
    int m_total = 0;
    int m_textPage = 0;
    QString m_trendFrom;
    QString m_trendTo;
    Filter m_filter;
    QStringList m_versionChoices;
    QStringList m_languageChoices;
    ResponseRates m_responses;
};
