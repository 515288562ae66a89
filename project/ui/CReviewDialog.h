#pragma once

#include "CommonData/QuestionInfo.h"
#include "ui/CStyleDialog.h"

#include <QVector>

class CAnnouncer;
class CQuestionItem;
class CSuspendedScrollBar;
class QButtonGroup;
class QKeyEvent;
class QLabel;
class QSettings;
class QVBoxLayout;
struct CReviewDialogForm;
struct SubmitInfo;

// The review window: title bar, score prompt, five score buttons, one row per
// questionnaire entry in a scroll area with an overlay bar, and Submit. Its look
// comes from the host's style sheet through the object names and the four int
// properties below, which the library itself never writes. They are read
// once the style sheet has set them, so they need no change signal.
// clazy:excludeall=qproperty-without-notify
class CReviewDialog : public CStyleDialog {
    Q_OBJECT
    Q_DISABLE_COPY(CReviewDialog)
    Q_PROPERTY(int radius READ radius WRITE setRadius)
    Q_PROPERTY(int bottomWidgetBottomMargin READ bottomWidgetBottomMargin WRITE setBottomWidgetBottomMargin)
    Q_PROPERTY(int bottomWidgetTopMargin READ bottomWidgetTopMargin WRITE setBottomWidgetTopMargin)
    Q_PROPERTY(int scoreSpacing READ scoreSpacing WRITE setScoreSpacing)

public:
    CReviewDialog(const QVector<QuestionInfo> &questions, const bool &showCloseButton, QWidget *parent = nullptr);
    ~CReviewDialog() override;

    void SetTitle(const QString &text);
    void SetLanguage(const QString &language);
    // Writes the chosen score and every row's answer, in display order.
    void FillSubmitInfo(SubmitInfo &info) const;

    int radius() const;
    void setRadius(int radius);
    int bottomWidgetBottomMargin() const;
    void setBottomWidgetBottomMargin(int margin);
    int bottomWidgetTopMargin() const;
    void setBottomWidgetTopMargin(int margin);
    int scoreSpacing() const;
    void setScoreSpacing(int spacing);

Q_SIGNALS:
    void signalSubmit();

private Q_SLOTS:
    void onUpdateSubmitState();
    void onClickSubmit();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void BuildForm();
    void InitUI();
    void InitScoreUI();
    // Sets each score button's "filled" property: at or below the score under
    // the pointer while there is one, else the chosen score.
    void UpdateScoreFill();
    // The arrow keys on the score: move and choose, like a radio group; true
    // when the key was one of them.
    bool MoveScore(int score, const QKeyEvent *event);
    // Scrolls the content so that the focused widget shows whole.
    void EnsureFocusVisible(QWidget *widget);
    // Applies the prompt, the Submit caption and the accessible texts, each
    // from the file when it has one, else in English.
    void ApplyTexts(const QSettings *settings);
    void InitQuestionUI();
    void InitConnect();
    void AlignRowTexts();
    // Names and descriptions for assistive tools, from the language file when
    // one is given, else in English.
    void ApplyAccessibleTexts(const QSettings *settings);
    // Narrows the dialog to a screen narrower than itself.
    void FitScreenWidth();
    void ApplyStyleProperties();
    // True when the fit changed the height.
    bool AdjustDialogHeight();
    // Centres on the host, or keeps a hostless dialog on the screen.
    void PlaceAfterFit();
    void MoveToParentCenter();
    // Moves the dialog the least distance that puts its panel inside the
    // available area of its screen.
    void KeepOnScreen();

    CReviewDialogForm *m_pUi;
    CSuspendedScrollBar *m_pScrollBar = nullptr;
    double m_dRadius = 0;
    bool m_bSubmitted = false;
    int m_nBottomWidgetBottomMargin = 0;
    int m_nBottomWidgetTopMargin = 0;
    int m_nScoreSpacing = 0;
    QVector<QuestionInfo> m_vecQuestionInfo;
    QVBoxLayout *m_pContentLayout = nullptr;
    QLabel *m_pLabelTip = nullptr;
    QButtonGroup *m_pScoreGroup = nullptr;
    int m_nHoverScore = 0;
    // What unavailable Submit says is missing, in the dialog's language.
    QString m_strMissing;
    QString m_strMissingRequired;
    // What the announcer says when a choice is cleared from the keyboard and
    // when Submit becomes available.
    QString m_strCleared;
    QString m_strSubmitReady;
    CAnnouncer *m_pAnnouncer = nullptr;
    QVector<CQuestionItem *> m_vecQuestionItems;
    // For each row, the index of its entry in m_vecQuestionInfo.
    QVector<int> m_vecRowInfo;
    bool m_bFirstShow = true;
};
