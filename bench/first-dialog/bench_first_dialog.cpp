// The first review dialog against a plain Qt widget tree of the same shape:
// title bar, prompt, five score buttons, the rows in a scroll area, Submit.
// One sample builds the window, shows it and runs the event loop until the
// window has painted at its final size; the ratio of the medians is printed.
// "warm" samples repeat in this process; "cold" samples each run in a fresh
// process, where fonts, styles and caches are met for the first time.
//
//   bench_first_dialog [--rows N] [--samples N]

#include "BenchQuestionnaire.h"
#include "ui/CReviewDialog.h"
#include "ui/CWindowSizeManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

// The reference: the same widgets in the same layouts, with nothing of the
// library's own (no shadow, no fitting, no overlay bar).
std::unique_ptr<QWidget> plainTree(const QVector<QuestionInfo> &questions)
{
    auto window = std::make_unique<QDialog>();
    window->setWindowFlags(window->windowFlags() | Qt::FramelessWindowHint);
    window->resize(993, 776);
    auto *outer = new QVBoxLayout(window.get());
    outer->setContentsMargins(5, 5, 5, 5);
    outer->setSpacing(0);

    auto *title = new QFrame;
    title->setFixedHeight(28);
    auto *titleLayout = new QHBoxLayout(title);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->addWidget(new QLabel(QStringLiteral("Feedback")));
    titleLayout->addStretch(1);
    auto *close = new QPushButton;
    close->setFixedSize(16, 16);
    titleLayout->addWidget(close);
    outer->addWidget(title);

    auto *area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *contents = new QWidget;
    auto *rows = new QVBoxLayout(contents);
    rows->setSpacing(0);
    rows->setContentsMargins(60, 40, 60, 20);
    auto *prompt = new QLabel(QStringLiteral("Your Feedback Is Always Highly Appreciated!"));
    prompt->setAlignment(Qt::AlignCenter);
    prompt->setWordWrap(true);
    rows->addWidget(prompt);
    auto *scores = new QHBoxLayout;
    scores->addStretch(1);
    for (int i = 0; i < 5; ++i)
        scores->addWidget(new QRadioButton);
    scores->addStretch(1);
    rows->addLayout(scores);
    for (const QuestionInfo &info : questions) {
        auto *row = new QFrame;
        auto *rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto *label = new QLabel(info.question);
        label->setWordWrap(true);
        rowLayout->addWidget(label);
        if (!info.options.isEmpty()) {
            auto *options = new QHBoxLayout;
            for (const QuestionOption &option : info.options) {
                auto *button = new QPushButton(option.text);
                button->setCheckable(true);
                options->addWidget(button);
            }
            options->addStretch(1);
            rowLayout->addLayout(options);
        }
        if (info.enable_textbox != 0) {
            auto *box = new QTextEdit;
            box->setPlaceholderText(info.box_prompt);
            rowLayout->addWidget(box);
        }
        rows->addWidget(row);
        rows->addSpacing(24);
    }
    rows->addStretch(1);
    area->setWidget(contents);
    outer->addWidget(area);

    auto *submitRow = new QHBoxLayout;
    submitRow->addStretch(1);
    submitRow->addWidget(new QPushButton(QStringLiteral("Submit")));
    submitRow->addStretch(1);
    outer->addLayout(submitRow);
    return window;
}

// Counts the paints a window receives after its last resize.
class PaintWatch : public QObject {
public:
    int paintsSinceResize = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            paintsSinceResize = 0;
        else if (event->type() == QEvent::Paint)
            ++paintsSinceResize;
        return QObject::eventFilter(watched, event);
    }
};

struct Sample {
    double cpuMs = 0;
    double wallMs = 0;
};

double cpuNow()
{
    return 1000.0 * double(std::clock()) / CLOCKS_PER_SEC;
}

// Build, show, and run the loop until the window has painted at its final
// size (the review dialog's height fitted) and nothing is left to do.
Sample measure(bool review, const QVector<QuestionInfo> &questions)
{
    QElapsedTimer wall;
    const double cpuStart = cpuNow();
    wall.start();

    std::unique_ptr<QWidget> window;
    if (review)
        window = std::make_unique<CReviewDialog>(questions, true);
    else
        window = plainTree(questions);
    PaintWatch watch;
    window->installEventFilter(&watch);
    window->show();
    const auto fitted = [&] { return !review || window->minimumHeight() == window->maximumHeight(); };
    QElapsedTimer limit;
    limit.start();
    while (!(fitted() && watch.paintsSinceResize > 0) && limit.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();

    Sample sample;
    sample.cpuMs = cpuNow() - cpuStart;
    sample.wallMs = double(wall.nsecsElapsed()) / 1e6;
    window->removeEventFilter(&watch);
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return sample;
}

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n == 0 ? 0 : (n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2);
}

void report(const char *what, const QVector<Sample> &review, const QVector<Sample> &plain)
{
    QVector<double> reviewCpu, plainCpu, reviewWall, plainWall;
    for (const Sample &s : review) {
        reviewCpu.append(s.cpuMs);
        reviewWall.append(s.wallMs);
    }
    for (const Sample &s : plain) {
        plainCpu.append(s.cpuMs);
        plainWall.append(s.wallMs);
    }
    std::printf("%-5s cpu  dialog %7.2f ms  plain %7.2f ms  ratio %.2f\n", what, median(reviewCpu), median(plainCpu),
        median(reviewCpu) / median(plainCpu));
    std::printf("%-5s wall dialog %7.2f ms  plain %7.2f ms  ratio %.2f\n", what, median(reviewWall), median(plainWall),
        median(reviewWall) / median(plainWall));
}

int argumentAfter(const QStringList &arguments, const QString &name, int fallback)
{
    const int at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toInt() : fallback;
}

} // namespace

QtMessageHandler previousHandler = nullptr;

// The offscreen platform says so on every fixed size; that is no finding.
void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("propagateSizeHints")))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}

int main(int argc, char **argv)
{
    previousHandler = qInstallMessageHandler(quietHandler);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    zr_review::CWindowSizeManager::GetInstance()->InitSizeMap();
    const QStringList arguments = QCoreApplication::arguments();
    const int rows = argumentAfter(arguments, QStringLiteral("--rows"), 10);
    const int samples = argumentAfter(arguments, QStringLiteral("--samples"), 31);
    const QVector<QuestionInfo> questions = zr_bench::mixedQuestionnaire(rows, 4);

    // A cold sample: this process measures one window and prints it.
    const int one = arguments.indexOf(QStringLiteral("--one"));
    if (one >= 0) {
        const Sample sample = measure(arguments.value(one + 1) == QLatin1String("dialog"), questions);
        std::printf("%f %f\n", sample.cpuMs, sample.wallMs);
        return 0;
    }

    std::printf("%d rows, medians of %d samples each\n", rows, samples);
    QVector<Sample> coldReview, coldPlain;
    for (int i = 0; i < samples; ++i) {
        for (const char *kind : { "dialog", "plain" }) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(),
                { QStringLiteral("--rows"), QString::number(rows), QStringLiteral("--one"),
                    QString::fromLatin1(kind) });
            child.waitForFinished(60000);
            const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
            if (fields.size() != 2)
                continue;
            const Sample sample { fields.at(0).toDouble(), fields.at(1).toDouble() };
            (qstrcmp(kind, "dialog") == 0 ? coldReview : coldPlain).append(sample);
        }
    }
    report("cold", coldReview, coldPlain);

    QVector<Sample> warmReview, warmPlain;
    // The first of each warms the caches and is left out.
    measure(true, questions);
    measure(false, questions);
    for (int i = 0; i < samples; ++i) {
        warmReview.append(measure(true, questions));
        warmPlain.append(measure(false, questions));
    }
    report("warm", warmReview, warmPlain);
    return 0;
}
