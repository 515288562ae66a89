// A main window whose Help menu asks the user to rate the application; no
// file beside the executable, the library's own look.
#include <ReviewManager.h>

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral("1.0.0.0"));
    app.setStyleSheet(CReviewManager::DefaultStyleSheet());
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Minimal host"));
    window.resize(640, 480);

    CReviewManager *review = CReviewManager::GetInstance();
    review->InitData();
    review->SetProductId(1234);
    review->SetTitleText(QStringLiteral("Rate Minimal host"));
    review->SetCurrentLanguage(QStringLiteral("English"));

    // The dialog hides its parent when it closes: it gets a holder of its own.
    QWidget *holder = nullptr;
    QObject::connect(
        review, &CReviewManager::SignalReviewFinished, &window, [&](CReviewManager::ReviewOutcome outcome) {
            static const char *const said[] = { "Thank you: your feedback was sent.",
                "Not sent yet: it will be sent at the next start.", "Your feedback could not be sent.",
                "Closed without sending.", "The questionnaire could not be loaded." };
            window.statusBar()->showMessage(QString::fromLatin1(said[static_cast<int>(outcome)]));
            if (holder)
                holder->deleteLater();
            holder = nullptr;
        });
    QMenu *help = window.menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("&Rate this app..."), &window, [&] {
        if (holder)
            return;
        holder = new QWidget(window.centralWidget() ? window.centralWidget() : &window);
        holder->setGeometry(holder->parentWidget()->rect());
        holder->show();
        review->RequestReview(holder);
    });
    window.show();
    return app.exec();
}
