#pragma once

#include "ServiceInstance.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QTcpSocket>

// Headless chromium driven through its DevTools protocol, for tests that
// use a page as a person would: keys pressed, text typed, the page's state
// read back. The browser runs with a profile and home of its own in
// `folder` and listens for the protocol on a loopback port it chooses
// itself; one page target is driven over a WebSocket.
class DevToolsBrowser {
public:
    DevToolsBrowser(const QString &chromium, const QString &folder);
    ~DevToolsBrowser();
    Q_DISABLE_COPY(DevToolsBrowser)

    bool start(QString *error);
    void stop();

    // Sends one command and waits for its answer; false with the reason on
    // an error answer or when none came in time.
    bool command(const QString &method, const QJsonObject &params, QJsonObject *result, QString *error);
    // The value of a JavaScript expression in the page; a promise is waited for.
    QJsonValue evaluate(const QString &expression, QString *error);
    // Waits in the page, until `condition` (an expression) is true or
    // `timeoutMs` passed.
    bool waitUntil(const QString &condition, int timeoutMs, QString *error);
    bool navigate(const QString &url, QString *error);

    // Keys as the keyboard sends them: "Tab", "Enter", " ", "Escape", an
    // arrow ("ArrowDown"); `shift` held with it.
    bool press(const QString &key, bool shift, QString *error);
    bool type(const QString &text, QString *error);

private:
    bool sendFrame(const QByteArray &payload);
    bool readMessage(QByteArray *message, int timeoutMs);
    bool readExactly(qint64 size, QByteArray *out, int timeoutMs);

    QString m_chromium;
    QString m_folder;
    ChildProcess m_process;
    QTcpSocket m_socket;
    QByteArray m_buffer;
    int m_nextId = 1;
};
