#include "ui/CReviewDialog.h"

#include "CommonData/CurrentLanguage.h"
#include "CommonData/InstallPaths.h"
#include "CommonData/ReviewConstants.h"
#include "CommonData/LanguageFile.h"
#include "CommonData/ReviewState.h"
#include "CommonData/SubmitInfo.h"
#include "ui/CAnnouncer.h"
#include "ui/CQssWidget.h"
#include "ui/CQuestionItem.h"
#include "ui/CQuestionItemFactory.h"
#include "ui/CSelectQuestionItem.h"
#include "ui/CReviewDialogForm.h"
#include "ui/CReviewWidgetTitle.h"
#include "ui/CSubmitButton.h"
#include "ui/CSuspendedScrollBar.h"
#include "ui/CWindowSizeManager.h"
#include "ui/ReviewAccessibility.h"
#include "ui/ScrollOverlay.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QShowEvent>
#include <QSpacerItem>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const char *const kInitializedProperty = "initialized";
const QString kPromptKey = QStringLiteral("Your Feedback Is Always Highly Appreciated!");
const QString kSubmitKey = QStringLiteral("Submit");
// What assistive tools announce; the English texts stand where a language
// file has none.
const QString kCloseKey = QStringLiteral("Close");
const QString kScoreKey = QStringLiteral("Score");
const QString kRequiredKey = QStringLiteral("Required");
const QString kLimitKey = QStringLiteral("Limit");
const QString kMissingKey = QStringLiteral("Missing");
const QString kMissingRequiredKey = QStringLiteral("MissingRequired");
const QString kClearedKey = QStringLiteral("Cleared");
const QString kSubmitReadyKey = QStringLiteral("SubmitReady");
const char *const kFilledProperty = "filled";
constexpr int kScoreCount = 5;
constexpr int kTitleBarHeight = 28;

int layoutSize(int key)
{
    return zr_review::CWindowSizeManager::GetInstance()->GetSize(key, zr_review::SIZE_VARIANT_ALL);
}

// QSettings reads an unquoted value holding commas back as a list; the
// translator wrote one text, so it is put together again.
QString languageText(const QSettings &settings, const QString &key)
{
    const QVariant value = settings.value(key);
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

// A translation without its number (or list) still carries it.
QString withArgument(const QString &pattern, const QString &argument)
{
    return pattern.contains(QLatin1String("%1")) ? pattern.arg(argument) : pattern + QLatin1Char(' ') + argument;
}

// Joins the sentences of a description as a reader expects them: ". " after
// a sentence without its own mark, a space after one that has it, nothing
// after a full-width mark, which carries its own space (Chinese, Japanese).
QString joinSentences(const QStringList &sentences)
{
    static const QString marks = QStringLiteral(".!?:;\u2026\u061F\u06D4");
    static const QString fullWidthMarks = QStringLiteral("\u3002\uFF01\uFF1F\uFF1A\uFF1B\uFF0E\uFF61");
    QString joined;
    for (const QString &sentence : sentences) {
        const QString part = sentence.trimmed();
        if (part.isEmpty())
            continue;
        if (!joined.isEmpty()) {
            const QChar last = joined.at(joined.size() - 1);
            if (marks.contains(last))
                joined += QLatin1Char(' ');
            else if (!fullWidthMarks.contains(last))
                joined += QLatin1String(". ");
        }
        joined += part;
    }
    return joined;
}

// The locale Qt knows by the language's English name ("German"), or none.
bool localeOfLanguage(const QString &language, QLocale *locale)
{
    for (int code = QLocale::AnyLanguage + 1; code <= QLocale::LastLanguage; ++code) {
        const auto candidate = static_cast<QLocale::Language>(code);
        if (QLocale::languageToString(candidate).compare(language, Qt::CaseInsensitive) == 0) {
            *locale = QLocale(candidate);
            return true;
        }
    }
    return false;
}

// The screen the dialog belongs to: the one that holds the centre of its
// parent, else the primary one.
QScreen *screenFor(const QWidget *parent)
{
    if (parent) {
        const QPoint centre = parent->mapToGlobal(QPoint(parent->width() / 2, parent->height() / 2));
        if (QScreen *screen = QGuiApplication::screenAt(centre))
            return screen;
        if (QScreen *screen = parent->screen())
            return screen;
    }
    return QGuiApplication::primaryScreen();
}

// The start of a span moved the least distance that keeps it inside
// [first, first + room); a span longer than the room starts at its start.
int keepSpanInside(int start, int length, int first, int room)
{
    if (length >= room || start < first)
        return first;
    return qMin(start, first + room - length);
}

} // namespace

CReviewDialog::CReviewDialog(const QVector<QuestionInfo> &questions, const bool &showCloseButton, QWidget *parent)
    : CStyleDialog(parent)
    , m_pUi(new CReviewDialogForm)
{
    InstallReviewAccessibility();
    BuildForm();
    m_pUi->frame_titleBar->SetCloseButtonVisible(showCloseButton);
    m_vecQuestionInfo = questions;
    m_pUi->scrollArea->installEventFilter(this);
    InitUI();
    InitConnect();
}

CReviewDialog::~CReviewDialog()
{
    m_pUi->scrollArea->removeEventFilter(this);
    delete m_pUi;
    m_vecQuestionItems.clear();
    m_vecQuestionInfo.clear();
    delete m_pScoreGroup;
}

void CReviewDialog::BuildForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("CReviewDialog"));
    resize(993, 776);

    m_pUi->verticalLayout = new QVBoxLayout(this);
    m_pUi->verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    m_pUi->verticalLayout->setSpacing(0);
    m_pUi->verticalLayout->setContentsMargins(0, 0, 0, 0);

    m_pUi->frame_titleBar = new CReviewWidgetTitle(this);
    m_pUi->frame_titleBar->setObjectName(QStringLiteral("frame_titleBar"));
    // 28 pixels high, or more where a larger font needs room for the title.
    m_pUi->frame_titleBar->setMinimumSize(0, kTitleBarHeight);
    m_pUi->frame_titleBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_pUi->frame_titleBar->setFrameShape(QFrame::StyledPanel);
    m_pUi->frame_titleBar->setFrameShadow(QFrame::Raised);
    m_pUi->verticalLayout->addWidget(m_pUi->frame_titleBar);

    m_pUi->scrollArea = new QScrollArea(this);
    m_pUi->scrollArea->setObjectName(QStringLiteral("scrollArea"));
    m_pUi->scrollArea->setWidgetResizable(true);
    m_pUi->scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pUi->scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The dialog's height is fitted to the rows (AdjustDialogHeight), so the
    // area takes what the title bar and Submit leave. Were its height hint
    // counted, a long questionnaire would make the layout squeeze the title
    // bar and Submit down to their minimums (a sheet's min-height), cutting
    // their text at a large font.
    m_pUi->scrollArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    // Tab walks the rows' own controls; the area itself is no stop, and
    // QScrollArea scrolls whichever control takes the focus into view.
    m_pUi->scrollArea->setFocusPolicy(Qt::NoFocus);
    m_pUi->scrollAreaWidgetContents = new CQssWidget();
    m_pUi->scrollAreaWidgetContents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    m_pUi->scrollAreaWidgetContents->setGeometry(0, 0, 991, 721);
    m_pUi->scrollArea->setWidget(m_pUi->scrollAreaWidgetContents);
    m_pUi->verticalLayout->addWidget(m_pUi->scrollArea);

    m_pUi->horizontalLayout_3 = new QHBoxLayout();
    m_pUi->horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    m_pUi->horizontalLayout_3->setSpacing(0);
    m_pUi->horizontalLayout_3->setContentsMargins(-1, 0, 0, 0);
    m_pUi->horizontalSpacer_left = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    m_pUi->horizontalLayout_3->addItem(m_pUi->horizontalSpacer_left);
    m_pUi->pushButton_submit = new CSubmitButton(this);
    m_pUi->pushButton_submit->setObjectName(QStringLiteral("pushButton_submit"));
    m_pUi->pushButton_submit->SetAvailable(false);
    m_pUi->pushButton_submit->setAttribute(Qt::WA_LayoutUsesWidgetRect);
    m_pUi->horizontalLayout_3->addWidget(m_pUi->pushButton_submit);
    m_pUi->horizontalSpacer_right = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    m_pUi->horizontalLayout_3->addItem(m_pUi->horizontalSpacer_right);
    m_pUi->verticalLayout->addLayout(m_pUi->horizontalLayout_3);
    m_pAnnouncer = new CAnnouncer(this);

    setWindowTitle(QCoreApplication::translate("CReviewDialog", "CReviewDialog", nullptr, -1));
    m_pUi->pushButton_submit->setText(QCoreApplication::translate("CReviewDialog", "Submit", nullptr, -1));

    QMetaObject::connectSlotsByName(this);
}

void CReviewDialog::InitUI()
{
    if (property(kInitializedProperty).toBool())
        return;

    auto *overlay = new ScrollOverlay(m_pUi->scrollArea, m_pUi->scrollArea);
    m_pScrollBar = overlay->scrollBar();

    m_pContentLayout = new QVBoxLayout();
    m_pContentLayout->setSpacing(0);
    m_pContentLayout->setContentsMargins(layoutSize(zr_review::SIZE_CONTENT_LEFT_MARGIN),
        layoutSize(zr_review::SIZE_CONTENT_TOP_MARGIN), layoutSize(zr_review::SIZE_CONTENT_RIGHT_MARGIN),
        layoutSize(zr_review::SIZE_CONTENT_BOTTOM_MARGIN));

    m_pScoreGroup = new QButtonGroup(this);
    m_pScoreGroup->setExclusive(true);

    InitScoreUI();
    InitQuestionUI();

    m_pContentLayout->addStretch(1);
    m_pUi->scrollAreaWidgetContents->setLayout(m_pContentLayout);
    AlignRowTexts();
    ApplyAccessibleTexts(nullptr);

    m_pUi->frame_titleBar->SetDragEnabled(this, true);
    m_pUi->pushButton_submit->SetAvailable(false);
    m_pUi->pushButton_submit->setAttribute(Qt::WA_LayoutUsesWidgetRect);
    setProperty(kInitializedProperty, true);
}

void CReviewDialog::InitScoreUI()
{
    if (!m_pContentLayout || !m_pScoreGroup)
        return;

    m_pLabelTip = new QLabel();
    m_pLabelTip->setObjectName(QStringLiteral("label_tip"));
    m_pLabelTip->setAlignment(Qt::AlignCenter);
    // The language file's texts are plain: "<b>" is shown, not obeyed.
    m_pLabelTip->setTextFormat(Qt::PlainText);
    m_pLabelTip->setWordWrap(true);
    m_pContentLayout->addWidget(m_pLabelTip);
    m_pContentLayout->addSpacing(layoutSize(zr_review::SIZE_SCORE_TITLE_SPACING));

    auto *scoreLayout = new QHBoxLayout();
    scoreLayout->setObjectName(QStringLiteral("score_button_layout"));
    scoreLayout->setSpacing(0);
    scoreLayout->setContentsMargins(0, 0, 0, 0);
    scoreLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    for (int score = 1; score <= kScoreCount; ++score) {
        auto *button = new QRadioButton();
        button->setObjectName(QStringLiteral("score_%1").arg(score));
        // A sheet draws stars that fill up to the chosen score by this.
        button->setProperty(kFilledProperty, false);
        button->installEventFilter(this);
        scoreLayout->addWidget(button);
        m_pScoreGroup->addButton(button, score);
    }
    scoreLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_pContentLayout->addLayout(scoreLayout);
}

void CReviewDialog::InitQuestionUI()
{
    if (!m_pContentLayout)
        return;

    m_pContentLayout->addSpacing(layoutSize(zr_review::SIZE_QUESTION_LIST_TOP_SPACING));
    const int questionSpacing = layoutSize(zr_review::SIZE_QUESTION_SPACING);
    const int count = m_vecQuestionInfo.size();
    for (int i = 0; i < count; ++i) {
        CQuestionItem *item = CQuestionItemFactory::GetInstance()->CreateQuestionItem(m_vecQuestionInfo.at(i));
        if (!item)
            continue;
        m_pContentLayout->addWidget(item);
        m_vecQuestionItems.append(item);
        m_vecRowInfo.append(i);
        if (i < count - 1)
            m_pContentLayout->addSpacing(questionSpacing);
    }
}

void CReviewDialog::InitConnect()
{
    if (m_pScoreGroup) {
        connect(m_pScoreGroup, &QButtonGroup::idClicked, this, &CReviewDialog::onUpdateSubmitState);
        connect(m_pScoreGroup, &QButtonGroup::idToggled, this, &CReviewDialog::UpdateScoreFill);
    }
    for (CQuestionItem *item : qAsConst(m_vecQuestionItems)) {
        // Before the change of Submit it may bring, which is said after it.
        if (auto *choice = qobject_cast<CSelectQuestionItem *>(item))
            connect(choice, &CSelectQuestionItem::signalChoiceCleared, this,
                [this] { m_pAnnouncer->Announce(m_strCleared); });
        connect(item, &CQuestionItem::signalUIDataChanged, this, &CReviewDialog::onUpdateSubmitState);
    }
    connect(m_pUi->pushButton_submit, &QPushButton::clicked, this, &CReviewDialog::onClickSubmit);
    // Whatever takes the focus inside the scrolled content is shown whole:
    // after the focus moved, since a focus rule of the host's sheet may
    // resize it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (!now || !m_pUi->scrollAreaWidgetContents->isAncestorOf(now))
            return;
        QPointer<QWidget> focused(now);
        QTimer::singleShot(0, this, [this, focused] {
            if (focused && focused->hasFocus())
                EnsureFocusVisible(focused);
        });
    });
}

void CReviewDialog::EnsureFocusVisible(QWidget *widget)
{
    // QScrollArea::ensureWidgetVisible shows a text box's cursor line only,
    // which leaves the rest of a box at the end of the list below the edge.
    // The bottom first, then the top, which wins for a widget taller than
    // the view.
    const int margin = layoutSize(zr_review::SIZE_QUESTION_ITEM_SPACING);
    const QRect area(widget->mapTo(m_pUi->scrollAreaWidgetContents, QPoint(0, 0)), widget->size());
    m_pUi->scrollArea->ensureVisible(area.center().x(), area.bottom(), 0, margin);
    m_pUi->scrollArea->ensureVisible(area.center().x(), area.top(), 0, margin);
}

void CReviewDialog::SetTitle(const QString &text)
{
    m_pUi->frame_titleBar->SetTitle(text);
    // What the window system and assistive tools call the dialog.
    setWindowTitle(text);
    setAccessibleName(text);
}

void CReviewDialog::ApplyAccessibleTexts(const QSettings *settings)
{
    const auto text = [settings](const QString &key, const QString &english) {
        const QString value = settings ? languageText(*settings, key) : QString();
        return value.isEmpty() ? english : value;
    };
    // A translation without its number still names the score.
    const auto withNumber
        = [](const QString &pattern, int number) { return withArgument(pattern, QString::number(number)); };

    if (auto *close = m_pUi->frame_titleBar->findChild<QAbstractButton *>(QStringLiteral("btn_close")))
        close->setAccessibleName(text(kCloseKey, QStringLiteral("Close")));
    if (m_pScoreGroup) {
        const QString score = text(kScoreKey, QStringLiteral("Score %1 of 5"));
        const QList<QAbstractButton *> buttons = m_pScoreGroup->buttons();
        for (QAbstractButton *button : buttons)
            button->setAccessibleName(withNumber(score, m_pScoreGroup->id(button)));
    }

    const QString required = text(kRequiredKey, QStringLiteral("Required"));
    // The box counts UTF-16 units (as the service does), and says so in words
    // a user knows: a character outside the Basic Multilingual Plane, or one
    // built of several code points, takes more than one of them.
    const QString limit = withNumber(
        text(kLimitKey, QStringLiteral("Up to %1 characters; some emoji and rare characters count as two or more")),
        CQuestionItem::maxTextLength);
    for (int i = 0; i < m_vecQuestionItems.size(); ++i) {
        CQuestionItem *item = m_vecQuestionItems.at(i);
        const QuestionInfo &info = m_vecQuestionInfo.at(m_vecRowInfo.at(i));
        const bool isRequired = info.required != 0;
        // Nothing else tells a blind user why Submit stays disabled.
        item->setAccessibleDescription(isRequired ? required : QString());
        auto *title = item->findChild<QLabel *>(QStringLiteral("question_title"));
        const QList<QLabel *> labels = item->findChildren<QLabel *>();
        for (QLabel *label : labels) {
            if (label != title)
                label->setAccessibleName(required);
        }
        QStringList about;
        if (isRequired)
            about << required;
        if (!info.box_prompt.isEmpty())
            about << info.box_prompt;
        // A prompt that names the limit itself ("up to 200 characters") is
        // not followed by the same limit again.
        const QString number = QString::number(CQuestionItem::maxTextLength);
        if (!info.box_prompt.contains(number)
            && !info.box_prompt.contains(locale().toString(CQuestionItem::maxTextLength)))
            about << limit;
        const QList<QTextEdit *> boxes = item->findChildren<QTextEdit *>();
        for (QTextEdit *box : boxes)
            box->setAccessibleDescription(joinSentences(about));
    }

    m_strMissing = text(kMissingKey, QStringLiteral("Choose a score or answer a question first"));
    m_strMissingRequired = text(kMissingRequiredKey, QStringLiteral("Answer the required questions first: %1"));
    m_strCleared = text(kClearedKey, QStringLiteral("Answer cleared"));
    m_strSubmitReady = text(kSubmitReadyKey, QStringLiteral("Submit is available"));
    onUpdateSubmitState();
}

void CReviewDialog::SetLanguage(const QString &language)
{
    setLayoutDirection(IsRightToLeftLanguage(language) ? Qt::RightToLeft : Qt::LeftToRight);
    // The language the dialog's texts are in, for whatever asks a widget's
    // locale (numbers in the texts, assistive tools).
    QLocale dialogLocale;
    if (localeOfLanguage(language, &dialogLocale))
        setLocale(dialogLocale);
    else
        unsetLocale();

    // Anything but a plain name could point the path outside the language folder.
    if (!IsPlainFileName(language)) {
        ApplyTexts(nullptr);
        return;
    }
    const LanguageFile file(GetLanguageFilePath(language));
    if (!file.isUsable()) {
        // No file, or none to read: the English texts rather than a blank
        // heading.
        ApplyTexts(nullptr);
        return;
    }

    QSettings settings(file.settingsPath(), QSettings::IniFormat);
    settings.setIniCodec("UTF8");
    settings.beginGroup(QStringLiteral("language"));
    ApplyTexts(&settings);
    settings.endGroup();
}

void CReviewDialog::ApplyTexts(const QSettings *settings)
{
    if (m_pLabelTip) {
        QString prompt = settings ? languageText(*settings, kPromptKey) : QString();
        if (prompt.isEmpty())
            prompt = kPromptKey;
        m_pLabelTip->setText(prompt);
    }
    // A blank button cannot be found; like the prompt, it falls back to its
    // key. A push button takes a single "&" for a mnemonic marker and hides it.
    QString submit = settings ? languageText(*settings, kSubmitKey) : QString();
    if (submit.isEmpty())
        submit = kSubmitKey;
    m_pUi->pushButton_submit->setText(submit.replace(QLatin1Char('&'), QLatin1String("&&")));
    ApplyAccessibleTexts(settings);
}

void CReviewDialog::FillSubmitInfo(SubmitInfo &info) const
{
    if (!m_pScoreGroup)
        return;
    info.stars = qMax(m_pScoreGroup->checkedId(), 0);
    for (const CQuestionItem *item : m_vecQuestionItems) {
        QuestionAnswer answer;
        item->GetAnswerData(answer);
        info.data.append(answer);
    }
}

void CReviewDialog::onUpdateSubmitState()
{
    if (!m_pScoreGroup)
        return;

    bool anyAnswered = false;
    QStringList unanswered;
    for (int i = 0; i < m_vecQuestionItems.size(); ++i) {
        const int state = m_vecQuestionItems.at(i)->GetAnswerState();
        if (state == zr_review::answer_state::Required)
            unanswered << m_vecQuestionInfo.at(m_vecRowInfo.at(i)).question.trimmed();
        if (state & zr_review::answer_state::Answered)
            anyAnswered = true;
    }
    const bool available = unanswered.isEmpty() && (anyAnswered || m_pScoreGroup->checkedId() > 0);

    // What a user who reaches the unavailable Submit hears is missing.
    QString missing;
    if (!unanswered.isEmpty())
        missing = withArgument(m_strMissingRequired, unanswered.join(QLatin1String("; ")));
    else if (!available)
        missing = m_strMissing;
    CSubmitButton *submit = m_pUi->pushButton_submit;
    if (submit->accessibleDescription() != missing) {
        submit->setAccessibleDescription(missing);
        QAccessibleEvent event(submit, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
    // Readers present Submit's state and description only while it has the
    // focus; the answer that changes them has it, so the change is said.
    if (available != submit->IsAvailable() && isVisible())
        m_pAnnouncer->Announce(available ? m_strSubmitReady : missing);
    submit->SetAvailable(available);
}

void CReviewDialog::onClickSubmit()
{
    // click() and assistive actions reach here past the button's own refusal.
    if (!m_pUi->pushButton_submit->IsAvailable())
        return;
    WriteReviewState({ { QString(zr_review::state_file::kAlreadySubmit), true },
        { QString(zr_review::state_file::kCurrentVersion),
            GetProductVersion(QCoreApplication::applicationFilePath()) } });

    m_bSubmitted = true;
    close();
}

void CReviewDialog::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LayoutDirectionChange)
        AlignRowTexts();
    QDialog::changeEvent(event);
}

void CReviewDialog::AlignRowTexts()
{
    // A label lays its text out in the text's own direction, so a Latin
    // question in an Arabic dialog would start on the left while its required
    // marker stands on the right. Every row starts where the dialog's reading
    // starts, whatever the script.
    const Qt::Alignment start = layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    for (CQuestionItem *item : qAsConst(m_vecQuestionItems)) {
        const QList<QLabel *> titles = item->findChildren<QLabel *>(QStringLiteral("question_title"));
        for (QLabel *title : titles)
            title->setAlignment(start | Qt::AlignAbsolute | Qt::AlignVCenter);
    }
}

bool CReviewDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (m_pScoreGroup && event->type() == QEvent::KeyPress) {
        const int score = m_pScoreGroup->id(qobject_cast<QAbstractButton *>(watched));
        if (score > 0 && MoveScore(score, static_cast<QKeyEvent *>(event)))
            return true;
    }
    if (m_pScoreGroup && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        const int score = m_pScoreGroup->id(qobject_cast<QAbstractButton *>(watched));
        if (score > 0) {
            if (event->type() == QEvent::Enter)
                m_nHoverScore = score;
            else if (m_nHoverScore == score)
                m_nHoverScore = 0;
            UpdateScoreFill();
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool CReviewDialog::MoveScore(int score, const QKeyEvent *event)
{
    // Qt's radio buttons move the focus without choosing until one is
    // checked; a radio group chooses as it moves, from the first press on.
    if (event->modifiers() != Qt::NoModifier && event->modifiers() != Qt::KeypadModifier)
        return false;
    const Qt::Key forward = layoutDirection() == Qt::RightToLeft ? Qt::Key_Left : Qt::Key_Right;
    const Qt::Key back = forward == Qt::Key_Right ? Qt::Key_Left : Qt::Key_Right;
    int target = score;
    if (event->key() == forward || event->key() == Qt::Key_Down)
        target = qMin(score + 1, kScoreCount);
    else if (event->key() == back || event->key() == Qt::Key_Up)
        target = qMax(score - 1, 1);
    else
        return false;
    // At either end the key is spent: nothing further to move to.
    if (target == score)
        return true;
    if (QAbstractButton *button = m_pScoreGroup->button(target)) {
        button->setFocus(target > score ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        if (!button->isChecked())
            button->click();
    }
    return true;
}

void CReviewDialog::UpdateScoreFill()
{
    if (!m_pScoreGroup)
        return;
    const int shown = m_nHoverScore > 0 ? m_nHoverScore : m_pScoreGroup->checkedId();
    const QList<QAbstractButton *> buttons = m_pScoreGroup->buttons();
    for (QAbstractButton *button : buttons) {
        const bool filled = m_pScoreGroup->id(button) <= shown;
        if (button->property(kFilledProperty).toBool() == filled)
            continue;
        button->setProperty(kFilledProperty, filled);
        // A sheet reads dynamic properties only when the widget is polished.
        button->style()->unpolish(button);
        button->style()->polish(button);
        button->update();
    }
}

void CReviewDialog::closeEvent(QCloseEvent *event)
{
    hide();
    if (QWidget *parent = parentWidget())
        parent->hide();
    if (m_bSubmitted) {
        // The controller posts the answers from inside this emission; a later
        // close of the same dialog must not post them a second time.
        m_bSubmitted = false;
        Q_EMIT signalSubmit();
    }
    QDialog::closeEvent(event);
}

void CReviewDialog::showEvent(QShowEvent *event)
{
    if (m_bFirstShow) {
        m_bFirstShow = false;
        // Submit, made first, would take the first focus now that it stays
        // in the Tab order while unavailable; the review starts at the score.
        if (m_pScoreGroup && (!focusWidget() || focusWidget() == m_pUi->pushButton_submit)) {
            QAbstractButton *start = m_pScoreGroup->checkedButton();
            if (!start && !m_pScoreGroup->buttons().isEmpty())
                start = m_pScoreGroup->buttons().constFirst();
            if (start)
                start->setFocus(Qt::OtherFocusReason);
        }
        FitScreenWidth();
        ApplyStyleProperties();
        // The new widths change the rows' heights through posted layout
        // requests; taking them now lets the first paint show the fitted
        // height, rather than a second layout and paint after the first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const bool heightChanged = AdjustDialogHeight();
        // The move waits until the window is mapped: a top-level moved while
        // it is being shown is put in place by X11, but Qt keeps its old
        // position. Whatever still changes a row with the first events (a late
        // font, a re-polish) is fitted once more then.
        QTimer::singleShot(0, this, [this, heightChanged] {
            if (AdjustDialogHeight() || heightChanged || parentWidget())
                PlaceAfterFit();
        });
    }
    QDialog::showEvent(event);
}

void CReviewDialog::PlaceAfterFit()
{
    // Without a host the window system's placement stands; only a height the
    // fit changed may have pushed the dialog off the screen.
    if (parentWidget())
        MoveToParentCenter();
    else
        KeepOnScreen();
}

void CReviewDialog::FitScreenWidth()
{
    // On a screen narrower than the dialog (a small laptop at 150 % scaling)
    // its right part, the close button with it, would lie beyond the edge
    // wherever it is put; the rows re-flow to the narrower width.
    QScreen *screen = screenFor(parentWidget());
    if (!screen)
        return;
    const int available = screen->availableGeometry().width();
    if (width() > available)
        resize(available, height());
}

void CReviewDialog::ApplyStyleProperties()
{
    m_pUi->horizontalLayout_3->setContentsMargins(0, m_nBottomWidgetTopMargin, 0, m_nBottomWidgetBottomMargin);
    if (auto *scoreLayout = findChild<QHBoxLayout *>(QStringLiteral("score_button_layout")))
        scoreLayout->setSpacing(m_nScoreSpacing);

    const QMargins band = contentsMargins();
    const int contentWidth = width() - layoutSize(zr_review::SIZE_CONTENT_LEFT_MARGIN)
        - layoutSize(zr_review::SIZE_CONTENT_RIGHT_MARGIN) - band.left() - band.right();
    if (m_pLabelTip)
        m_pLabelTip->setMaximumWidth(contentWidth);
    for (CQuestionItem *item : qAsConst(m_vecQuestionItems))
        item->AdjustWidth(contentWidth);
}

bool CReviewDialog::AdjustDialogHeight()
{
    if (m_vecQuestionItems.isEmpty() || !m_pLabelTip || !m_pScoreGroup || m_pScoreGroup->buttons().isEmpty())
        return false;

    int height = m_pUi->frame_titleBar->height() + m_pUi->pushButton_submit->height() + m_pLabelTip->height()
        + m_pScoreGroup->buttons().constFirst()->height() + m_nBottomWidgetTopMargin + m_nBottomWidgetBottomMargin
        + layoutSize(zr_review::SIZE_CONTENT_TOP_MARGIN) + layoutSize(zr_review::SIZE_CONTENT_BOTTOM_MARGIN)
        + layoutSize(zr_review::SIZE_QUESTION_LIST_TOP_SPACING) + layoutSize(zr_review::SIZE_SCORE_TITLE_SPACING);
    const int questionSpacing = layoutSize(zr_review::SIZE_QUESTION_SPACING);
    const int lastSpaced = m_vecQuestionInfo.size() - 1;
    for (int j = 0; j < m_vecQuestionItems.size(); ++j) {
        height += m_vecQuestionItems.at(j)->height();
        if (j < lastSpaced)
            height += questionSpacing;
    }
    // The shadow band around the panel, and the scroll area's own frame,
    // which would otherwise make a dialog without a host style sheet scroll by
    // its width.
    height += contentsMargins().top() + contentsMargins().bottom() + 2 * m_pUi->scrollArea->frameWidth();

    if (height < minimumHeight())
        height = minimumHeight();
    else if (height > maximumHeight())
        height = maximumHeight();

    // A long questionnaire scrolls inside the dialog rather than pushing the
    // title bar or Submit off the screen.
    if (QScreen *screen = screenFor(parentWidget()))
        height = qMin(height, screen->availableGeometry().height());

    const bool changed = height != this->height();
    setFixedHeight(height);
    return changed;
}

void CReviewDialog::MoveToParentCenter()
{
    const QWidget *parent = parentWidget();
    if (!parent)
        return;
    // A parent inside a window (an overlay, say) is placed by its window.
    const QPoint origin = parent->isWindow() ? parent->pos() : parent->mapToGlobal(QPoint(0, 0));
    move(origin.x() + (parent->width() - width()) / 2, origin.y() + (parent->height() - height()) / 2);
    KeepOnScreen();
}

void CReviewDialog::KeepOnScreen()
{
    QScreen *screen = screenFor(parentWidget());
    if (!screen)
        return;
    // The shadow band around the panel may leave the screen; the panel, with
    // the title bar and Submit on it, may not.
    const QRect area = screen->availableGeometry();
    const QRect panel = geometry().marginsRemoved(contentsMargins());
    const int x = keepSpanInside(panel.x(), panel.width(), area.x(), area.width());
    const int y = keepSpanInside(panel.y(), panel.height(), area.y(), area.height());
    if (x != panel.x() || y != panel.y())
        move(pos() + QPoint(x - panel.x(), y - panel.y()));
}

int CReviewDialog::radius() const
{
    return static_cast<int>(m_dRadius);
}

void CReviewDialog::setRadius(int radius)
{
    m_dRadius = radius;
    SetRadius(m_dRadius);
}

int CReviewDialog::bottomWidgetBottomMargin() const
{
    return m_nBottomWidgetBottomMargin;
}

void CReviewDialog::setBottomWidgetBottomMargin(int margin)
{
    m_nBottomWidgetBottomMargin = margin;
}

int CReviewDialog::bottomWidgetTopMargin() const
{
    return m_nBottomWidgetTopMargin;
}

void CReviewDialog::setBottomWidgetTopMargin(int margin)
{
    m_nBottomWidgetTopMargin = margin;
}

int CReviewDialog::scoreSpacing() const
{
    return m_nScoreSpacing;
}

void CReviewDialog::setScoreSpacing(int spacing)
{
    m_nScoreSpacing = spacing;
}
