#pragma once

#include <QStringList>
#include <QTimer>
#include <QWidget>

// Says a short message to assistive tools wherever the keyboard focus is:
// Qt 5 has no announcement event, but screen readers speak a notification
// the moment it appears. The announcer is exposed as a notification (see
// ReviewAccessibility.h) named by its message; it takes no focus, no mouse
// and paints nothing. Messages given in one turn of the event loop are said
// as one, in order, so that none cuts off the one before it. Hidden again
// when the focus moves, so that a stale message is not read later.
class CAnnouncer : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(CAnnouncer)

public:
    explicit CAnnouncer(QWidget *parent = nullptr);

    // Empty messages are ignored.
    void Announce(const QString &message);
    // The message the announcer shows now; empty while hidden.
    QString CurrentMessage() const;

private:
    void onAnnounce();

    QStringList m_vecPending;
    QTimer m_stPending;
};
