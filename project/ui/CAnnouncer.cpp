#include "CAnnouncer.h"

#include <QApplication>

CAnnouncer::CAnnouncer(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("announcer"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // Outside every layout, one pixel in the corner the panel's rounding
    // leaves empty.
    setGeometry(0, 0, 1, 1);
    hide();
    m_stPending.setSingleShot(true);
    m_stPending.setInterval(0);
    connect(&m_stPending, &QTimer::timeout, this, &CAnnouncer::onAnnounce);
    connect(qApp, &QApplication::focusChanged, this, [this] {
        if (!m_stPending.isActive())
            hide();
    });
}

void CAnnouncer::Announce(const QString &message)
{
    const QString text = message.trimmed();
    if (text.isEmpty())
        return;
    m_vecPending << text;
    m_stPending.start();
}

QString CAnnouncer::CurrentMessage() const
{
    return isVisibleTo(parentWidget()) ? accessibleName() : QString();
}

void CAnnouncer::onAnnounce()
{
    QString message;
    for (const QString &part : qAsConst(m_vecPending)) {
        if (!message.isEmpty()) {
            // Each part is a sentence of the dialog's language; one without
            // a closing mark of its own gets a full stop, and a full-width
            // mark (Chinese, Japanese) carries its own space.
            const QChar last = message.at(message.size() - 1);
            if (!last.isPunct())
                message += QStringLiteral(". ");
            else if (last.unicode() < 0x3000)
                message += QLatin1Char(' ');
        }
        message += part;
    }
    m_vecPending.clear();
    // Readers speak a notification when it shows: hidden first, so that the
    // same message twice is said twice.
    hide();
    setAccessibleName(message);
    show();
    raise();
}
