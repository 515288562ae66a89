#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

// Finds the review dialog once the library shows it. The library runs the
// dialog modally inside ShowReviewDialog and hands the host no pointer, so the
// host looks for the window by its object name while that call runs.
class DialogWatcher : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(DialogWatcher)

public:
    explicit DialogWatcher(QObject *parent = nullptr);

    // Starts looking; dialogReady() fires once the dialog is visible and has
    // fitted its height (the library does that shortly after the first show).
    void start();
    void stop();
    QDialog *dialog() const { return m_pDialog; }

    // Saves the dialog as it looks now (both ends of its question list when
    // it scrolls); false when there is no dialog or the file cannot be
    // written.
    bool saveScreenshot(const QString &path) const;

Q_SIGNALS:
    void dialogReady(QDialog *dialog);

private:
    void poll();

    QTimer m_timer;
    QElapsedTimer m_sinceSeen;
    QPointer<QDialog> m_pDialog;
};
