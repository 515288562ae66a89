// The dialog under the settings of the host and its user: a dark sheet's
// panel colour, and a font twice the usual size with every text still shown
// whole, in the library's own look and in the demo host's sheet.

#include "DialogFixture.h"
#include "TestMain.h"

#include "ReviewManager.h"
#include "ui/CReviewDialog.h"
#include "ui/CWindowSizeManager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextEdit>

namespace {

QString demoSheet()
{
    QFile file(QStringLiteral(ZR_DEMO_ASSETS "/demo-host.qss"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString sheetNamed(const QString &name)
{
    return name == QLatin1String("demo sheet") ? demoSheet() : CReviewManager::DefaultStyleSheet();
}

// What a doubled font setting does to a sheet's point sizes: the platform
// converts points to pixels at twice the resolution.
QString withPointSizesDoubled(const QString &sheet)
{
    static const QRegularExpression points(QStringLiteral("(\\d+(?:\\.\\d+)?)pt\\b"));
    QString result;
    int last = 0;
    for (auto it = points.globalMatch(sheet); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result += sheet.mid(last, match.capturedStart() - last);
        result += QString::number(match.captured(1).toDouble() * 2) + QStringLiteral("pt");
        last = match.capturedEnd();
    }
    return result + sheet.mid(last);
}

// A near-white pixel of the opaque panel: what a dark sheet must not show.
bool whiteIn(const QImage &image, const QRect &area, QPoint *where)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 128 && c.red() > 200 && c.green() > 200 && c.blue() > 200) {
                *where = QPoint(x, y);
                return true;
            }
        }
    }
    return false;
}

const char *const kDarkSheet = R"css(
#CReviewDialog {
    qproperty-radius: 12;
    qproperty-panelColor: #1e1e1e;
}
#CReviewDialog QLabel { color: #f0f0f0; }
#CReviewDialog #frame_titleBar,
#CReviewDialog #scrollArea,
#CReviewDialog #scrollAreaWidgetContents { background: transparent; border: none; }
#CReviewDialog #pushButton_submit {
    background: #3a6fd0; color: #ffffff; border: none; border-radius: 6px;
    min-width: 120px; min-height: 30px;
}
)css";

} // namespace

class tst_HostLook : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        zr_review::CWindowSizeManager::GetInstance()->InitSizeMap();
        QDir::setSearchPaths(QStringLiteral("demo"), { QStringLiteral(ZR_DEMO_ASSETS "/skin/demo") });
        QVERIFY(!demoSheet().isEmpty());
        m_font = qApp->font();
    }

    void cleanup()
    {
        qApp->setStyleSheet(QString());
        qApp->setFont(m_font);
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
    }

    // Under a dark sheet the panel takes the sheet's colour: the band around
    // Submit and the rounded corners show no white.
    void panelFollowsADarkSheet()
    {
        qApp->setStyleSheet(QString::fromLatin1(kDarkSheet));
        CReviewDialog dialog(zr_test::questionnaire(QStringLiteral("ct")), false);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *submit = dialog.findChild<QPushButton *>(QStringLiteral("pushButton_submit"));
        QVERIFY(submit);

        const QImage image = dialog.grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        const auto pixels = [ratio](const QRect &area) {
            return QRect((QPointF(area.topLeft()) * ratio).toPoint(), (QSizeF(area.size()) * ratio).toSize());
        };
        QPoint where;
        // The strip of the panel that holds Submit, from its left edge to its
        // right, above and below the button and beside it.
        const QRect button = submit->geometry();
        const int margin = dialog.contentsMargins().left();
        const QRect strip(
            margin, button.top() - 6, dialog.width() - 2 * margin, dialog.height() - margin - (button.top() - 6));
        const QRect inside = pixels(strip);
        const QRect buttonPixels = pixels(button);
        for (const QRect &part :
            { QRect(inside.left(), inside.top(), buttonPixels.left() - inside.left(), inside.height()),
                QRect(buttonPixels.right() + 1, inside.top(), inside.right() - buttonPixels.right(), inside.height()),
                QRect(buttonPixels.left(), inside.top(), buttonPixels.width(), buttonPixels.top() - inside.top()),
                QRect(buttonPixels.left(), buttonPixels.bottom() + 1, buttonPixels.width(),
                    inside.bottom() - buttonPixels.bottom()) }) {
            QVERIFY2(!whiteIn(image, part, &where),
                qPrintable(QStringLiteral("white at %1, %2 near Submit").arg(where.x()).arg(where.y())));
        }
        // The four corners of the window, band and rounded panel corner.
        const int corner = qRound(24 * ratio);
        const int w = image.width();
        const int h = image.height();
        for (const QRect &part : { QRect(0, 0, corner, corner), QRect(w - corner, 0, corner, corner),
                 QRect(0, h - corner, corner, corner), QRect(w - corner, h - corner, corner, corner) }) {
            QVERIFY2(!whiteIn(image, part, &where),
                qPrintable(QStringLiteral("white at %1, %2 in a corner").arg(where.x()).arg(where.y())));
        }
        // And the panel is the sheet's colour where nothing lies on it.
        const QColor panel = image.pixelColor(pixels(QRect(margin + 2, button.center().y(), 1, 1)).topLeft());
        QCOMPARE(panel, QColor(0x1e, 0x1e, 0x1e));
    }

    // Both looks give font sizes in points, or none, so that the user's font
    // setting reaches the dialog as it reaches the host's own windows.
    void fontsInPoints_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addRow("default look") << QStringLiteral("default look");
        QTest::addRow("demo sheet") << QStringLiteral("demo sheet");
    }

    void fontsInPoints()
    {
        QFETCH(QString, name);
        const QString sheet = sheetNamed(name);
        static const QRegularExpression pixels(QStringLiteral("font(?:-size)?\\s*:[^;]*\\d\\s*px"));
        const QRegularExpressionMatch match = pixels.match(sheet);
        QVERIFY2(!match.hasMatch(), qPrintable(match.captured()));
    }

    // At a font twice the usual size (the application's font and the sheet's
    // point sizes doubled) every label, button and text box still has room
    // for its text, and a text box for its prompt line.
    void nothingClippedAtDoubleFont_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addRow("default look") << QStringLiteral("default look");
        QTest::addRow("demo sheet") << QStringLiteral("demo sheet");
    }

    void nothingClippedAtDoubleFont()
    {
        QFETCH(QString, name);
        QFont font = m_font;
        font.setPointSizeF(m_font.pointSizeF() * 2);
        qApp->setFont(font);
        qApp->setStyleSheet(withPointSizesDoubled(sheetNamed(name)));

        namespace kind = zr_review::question_kind;
        const QVector<QuestionInfo> questions {
            zr_test::question(kind::SingleChoice, { QStringLiteral("Daily"), QStringLiteral("Weekly") }, 1, 1,
                QStringLiteral("How often do you use it?"), QStringLiteral("Anything else?")),
            zr_test::question(kind::MultipleChoice, { QStringLiteral("Export"), QStringLiteral("Search") }, 0, 0,
                QStringLiteral("What do you use?"), QString()),
            zr_test::question(
                kind::FreeText, {}, 1, 0, QStringLiteral("What should we change?"), QStringLiteral("Tell us more")),
        };
        CReviewDialog dialog(questions, true);
        dialog.SetTitle(QStringLiteral("Feedback"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

        int checked = 0;
        const QList<QWidget *> widgets = dialog.findChildren<QWidget *>();
        for (QWidget *widget : widgets) {
            if (!widget->isVisibleTo(&dialog))
                continue;
            const QString what = QStringLiteral("%1 \"%2\" (%3)")
                                     .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName())
                                     .arg(QStringLiteral("%1x%2").arg(widget->width()).arg(widget->height()));
            if (auto *label = qobject_cast<QLabel *>(widget)) {
                if (label->text().isEmpty())
                    continue;
                const bool fits = label->wordWrap()
                    ? label->heightForWidth(label->width()) <= label->height()
                    : label->sizeHint().height() <= label->height() && label->sizeHint().width() <= label->width();
                QVERIFY2(fits,
                    qPrintable(QStringLiteral("%1 needs %2x%3")
                                   .arg(what)
                                   .arg(label->sizeHint().width())
                                   .arg(label->wordWrap() ? label->heightForWidth(label->width())
                                                          : label->sizeHint().height())));
                ++checked;
            } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
                // The stars and the close button show pictures of a size of
                // their own; the stars' hint still counts.
                if (button->text().isEmpty() && !button->objectName().startsWith(QLatin1String("score_")))
                    continue;
                const QSize hint = button->sizeHint();
                QVERIFY2(hint.height() <= button->height() && hint.width() <= button->width(),
                    qPrintable(QStringLiteral("%1 needs %2x%3").arg(what).arg(hint.width()).arg(hint.height())));
                ++checked;
            } else if (auto *box = qobject_cast<QTextEdit *>(widget)) {
                // The prompt is drawn in the box's font inside the document's
                // margin, like the first line of text.
                const int line = box->fontMetrics().lineSpacing() + 2 * qCeil(box->document()->documentMargin());
                QVERIFY2(line <= box->viewport()->height(),
                    qPrintable(QStringLiteral("%1: a line needs %2, the viewport has %3")
                                   .arg(what)
                                   .arg(line)
                                   .arg(box->viewport()->height())));
                ++checked;
            }
        }
        // Title, prompt, five stars, three questions, four options, two
        // boxes and Submit.
        QVERIFY2(checked >= 16, qPrintable(QString::number(checked)));
    }

private:
    QFont m_font;
};

ZR_TEST_MAIN(tst_HostLook)
#include "tst_HostLook.moc"
