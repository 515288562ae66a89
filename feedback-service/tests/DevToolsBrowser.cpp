/*
 * Drives a headless Chromium through its DevTools protocol for tests: it launches the process,
 * finds the port and page endpoint it opened, and speaks WebSocket to that page over a plain
 * socket. start must succeed before anything else is called, since the other calls write to the
 * socket it connects. Page actions and evaluations all go through command, which sends one JSON
 * request with sendFrame and reads messages until the answer with its id arrives. Bytes received
 * but not yet used stay in m_buffer between calls. Every call blocks, and failures come back as a
 * false or undefined result with a text in error.
 */
#include "DevToolsBrowser.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTest>

#include <httplib.h>

namespace {

// One deadline of this length covers both waiting for the port and waiting for a listed page. The
// connection and each wait for handshake bytes then get this time afresh.
const int kStartTimeoutMs = 60000;
const int kCommandTimeoutMs = 60000;

} // namespace

DevToolsBrowser::DevToolsBrowser(const QString &chromium, const QString &folder)
    : m_chromium(chromium)
    , m_folder(folder)
{
}

DevToolsBrowser::~DevToolsBrowser()
{
    // Also covers a start that failed halfway, because start returns false without ending the
    // process it launched.
    stop();
}

// Goes from process to port, from port to page path, and from path to an upgraded socket. Each
// step needs the value found by the one before.
bool DevToolsBrowser::start(QString *error)
{
    const QDir folder(m_folder);
    // Creates the folder itself too if it is missing, which the log file below depends on.
    folder.mkpath(QStringLiteral("home"));
    const QString profile = folder.filePath(QStringLiteral("profile"));
    // A port file left by an earlier run in this profile would be read at once by the loop below
    // and lead to a port that is no longer the right one.
    QFile::remove(QDir(profile).filePath(QStringLiteral("DevToolsActivePort")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A home inside the test folder keeps the browser away from the user's own settings.
    environment.insert(QStringLiteral("HOME"), folder.filePath(QStringLiteral("home")));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    m_process.setStandardErrorFile(folder.filePath(QStringLiteral("chromium.log")));
    // Debugging port 0 lets the browser pick a free port, which is why the port has to be read
    // back from the profile.
    m_process.start(m_chromium,
        { QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
            QStringLiteral("--no-first-run"), QStringLiteral("--disable-extensions"),
            QStringLiteral("--disable-dev-shm-usage"), QStringLiteral("--remote-debugging-address=127.0.0.1"),
            QStringLiteral("--remote-debugging-port=0"), QStringLiteral("--window-size=1280,1000"),
            QStringLiteral("--user-data-dir=%1").arg(profile), QStringLiteral("about:blank") });
    // This shows only that the process was launched; it may not be listening yet.
    if (!m_process.waitForStarted()) {
        *error = QStringLiteral("chromium did not start: %1").arg(m_process.errorString());
        return false;
    }

    // The browser writes the port it chose (and its own endpoint's path)
    // into the profile once it listens.
    int port = 0;
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (port == 0 && !deadline.hasExpired()) {
        QFile file(QDir(profile).filePath(QStringLiteral("DevToolsActivePort")));
        if (file.open(QIODevice::ReadOnly))
            port = file.readLine().trimmed().toInt();
        // Serves as the pause between two looks at the file and also notices a browser that dies
        // early. A missing, empty or unreadable number leaves port at 0, so the loop tries again.
        if (port == 0 && m_process.waitForFinished(100)) {
            *error = QStringLiteral("chromium ended at its start with %1").arg(m_process.exitCode());
            return false;
        }
    }
    if (port == 0) {
        *error = QStringLiteral("chromium did not open its DevTools port");
        return false;
    }

    // The blank page's own endpoint.
    httplib::Client client("127.0.0.1", port);
    QByteArray socketPath;
    while (socketPath.isEmpty() && !deadline.hasExpired()) {
        const auto listed = client.Get("/json/list");
        if (listed && listed->status == 200) {
            // A body that is not a JSON array gives an empty one here, so the outer loop simply
            // asks again.
            for (const QJsonValue target : QJsonDocument::fromJson(QByteArray::fromStdString(listed->body)).array()) {
                if (target[QLatin1String("type")].toString() == QLatin1String("page")) {
                    const QString url = target[QLatin1String("webSocketDebuggerUrl")].toString();
                    socketPath = url.mid(url.indexOf(QLatin1Char('/'), 5)).toUtf8();
                    break;
                }
            }
        }
        if (socketPath.isEmpty())
            QTest::qWait(100);
    }
    if (socketPath.isEmpty()) {
        *error = QStringLiteral("chromium listed no page");
        return false;
    }

    m_socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!m_socket.waitForConnected(kStartTimeoutMs)) {
        *error = QStringLiteral("no connection to chromium: %1").arg(m_socket.errorString());
        return false;
    }
    // The WebSocket handshake asks for a key of 16 random bytes in base64, which makes 24
    // characters.
    QByteArray nonce(16, Qt::Uninitialized);
    for (char &byte : nonce)
        byte = char(QRandomGenerator::global()->bounded(256));
    m_socket.write("GET " + socketPath + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + nonce.toBase64()
        + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
    // The reply header may arrive in several pieces, so they are collected until the blank line
    // that ends it.
    while (!m_buffer.contains("\r\n\r\n")) {
        if (!m_socket.waitForReadyRead(kStartTimeoutMs)) {
            *error = QStringLiteral("chromium did not answer the WebSocket handshake");
            return false;
        }
        m_buffer += m_socket.readAll();
    }
    const int end = m_buffer.indexOf("\r\n\r\n") + 4;
    if (!m_buffer.startsWith("HTTP/1.1 101")) {
        *error = QStringLiteral("chromium refused the WebSocket: %1").arg(QString::fromUtf8(m_buffer.left(end)));
        return false;
    }
    // Only the header is dropped. Any frame bytes that came with it stay in the buffer for
    // readExactly.
    m_buffer.remove(0, end);
    return true;
}

void DevToolsBrowser::stop()
{
    // Closes at once and discards unsent data, with no closing handshake. On a browser that was
    // never started, the rest of the method does nothing.
    m_socket.abort();
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        // The browser gets ten seconds to end by itself before it is killed.
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
}

// Client frames are masked (RFC 6455, 5.3); one text frame per message.
bool DevToolsBrowser::sendFrame(const QByteArray &payload)
{
    QByteArray frame;
    // The final-fragment bit 0x80 together with opcode 1, text.
    frame.append(char(0x81));
    // The length takes one of three forms, and 0x80 in its first byte marks the frame as masked. 5
    // bytes give 0x85; 300 bytes give 0xfe, 0x01, 0x2c; from 65536 on, eight bytes follow, highest
    // first.
    const qint64 size = payload.size();
    if (size < 126) {
        frame.append(char(0x80 | size));
    } else if (size < 65536) {
        frame.append(char(0x80 | 126));
        frame.append(char(size >> 8));
        frame.append(char(size & 0xff));
    } else {
        frame.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((size >> shift) & 0xff));
    }
    const quint32 mask = QRandomGenerator::global()->generate();
    const char key[4] = { char(mask >> 24), char(mask >> 16), char(mask >> 8), char(mask) };
    frame.append(key, 4);
    // The receiver undoes this by applying the same four key bytes in the same order, so they must
    // go out ahead of the payload.
    for (qint64 i = 0; i < size; ++i)
        frame.append(char(payload.at(int(i)) ^ key[i % 4]));
    return m_socket.write(frame) == frame.size() && m_socket.waitForBytesWritten(kCommandTimeoutMs);
}

// Takes bytes from the front of m_buffer and reads the socket only when too few are there. Surplus
// bytes wait for the next call, and on failure nothing is removed. A size of 0 succeeds at once
// with an empty result.
bool DevToolsBrowser::readExactly(qint64 size, QByteArray *out, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (m_buffer.size() < size) {
        if (deadline.hasExpired() || !m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
        m_buffer += m_socket.readAll();
    }
    *out = m_buffer.left(int(size));
    m_buffer.remove(0, int(size));
    return true;
}

// A whole message, its fragments joined; the browser's frames are not masked.
bool DevToolsBrowser::readMessage(QByteArray *message, int timeoutMs)
{
    message->clear();
    for (;;) {
        QByteArray head;
        if (!readExactly(2, &head, timeoutMs))
            return false;
        // The top bit marks the last fragment of a message; the low four bits are the opcode.
        const bool final = (uchar(head.at(0)) & 0x80) != 0;
        const int opcode = uchar(head.at(0)) & 0x0f;
        // Values up to 125 are the length itself, while 126 and 127 announce a longer field. With
        // 126 and the bytes 0x01, 0x2c the size is 256 + 44 = 300.
        qint64 size = uchar(head.at(1)) & 0x7f;
        QByteArray extended;
        if (size == 126) {
            if (!readExactly(2, &extended, timeoutMs))
                return false;
            size = (qint64(uchar(extended.at(0))) << 8) | uchar(extended.at(1));
        } else if (size == 127) {
            if (!readExactly(8, &extended, timeoutMs))
                return false;
            size = 0;
            for (const char byte : extended)
                size = (size << 8) | uchar(byte);
        }
        QByteArray payload;
        // The payload is read before the opcode is judged, so that a skipped frame leaves the
        // buffer at the start of the next one.
        if (!readExactly(size, &payload, timeoutMs))
            return false;
        // A close frame ends reading like a timeout does, and command reports both as no answer.
        if (opcode == 0x8)
            return false;
        // Pings and pongs may come between the fragments of a message. Skipping them before the
        // final bit is looked at keeps them from ending the message early, and what was joined so
        // far is kept.
        if (opcode == 0x9 || opcode == 0xa)
            continue;
        message->append(payload);
        if (final)
            return true;
    }
}

// Commands run one at a time: this returns only after the matching answer, an error or the
// timeout. Events read on the way are dropped. result may be null when the caller needs only
// success.
bool DevToolsBrowser::command(const QString &method, const QJsonObject &params, QJsonObject *result, QString *error)
{
    const int id = m_nextId++;
    const QJsonObject request { { QStringLiteral("id"), id }, { QStringLiteral("method"), method },
        { QStringLiteral("params"), params } };
    if (!sendFrame(QJsonDocument(request).toJson(QJsonDocument::Compact))) {
        *error = QStringLiteral("%1 could not be sent").arg(method);
        return false;
    }
    const QDeadlineTimer deadline(kCommandTimeoutMs);
    while (!deadline.hasExpired()) {
        QByteArray message;
        if (!readMessage(&message, int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        const QJsonObject answer = QJsonDocument::fromJson(message).object();
        if (answer.value(QLatin1String("id")).toInt() != id)
            continue; // an event, or the answer to a command given up on
        if (answer.contains(QLatin1String("error"))) {
            *error = QStringLiteral("%1 failed: %2")
                         .arg(method,
                             QString::fromUtf8(QJsonDocument(answer.value(QLatin1String("error")).toObject())
                                                   .toJson(QJsonDocument::Compact)));
            return false;
        }
        if (result)
            *result = answer.value(QLatin1String("result")).toObject();
        return true;
    }
    *error = QStringLiteral("%1 got no answer").arg(method);
    return false;
}

// Promises are awaited and the value comes back as JSON. Undefined means failure, but an
// expression that itself yields undefined gives the same, with error left untouched.
QJsonValue DevToolsBrowser::evaluate(const QString &expression, QString *error)
{
    QJsonObject result;
    if (!command(QStringLiteral("Runtime.evaluate"),
            { { QStringLiteral("expression"), expression }, { QStringLiteral("awaitPromise"), true },
                { QStringLiteral("returnByValue"), true } },
            &result, error))
        return QJsonValue::Undefined;
    // A script that throws still counts as an answered command, so the exception has to be looked
    // for in the result.
    if (result.contains(QLatin1String("exceptionDetails"))) {
        const QJsonObject details = result.value(QLatin1String("exceptionDetails")).toObject();
        *error = QStringLiteral("%1 threw: %2")
                     .arg(expression.left(200),
                         details.value(QLatin1String("exception"))
                             .toObject()
                             .value(QLatin1String("description"))
                             .toString(details.value(QLatin1String("text")).toString()));
        return QJsonValue::Undefined;
    }
    return result.value(QLatin1String("result")).toObject().value(QLatin1String("value"));
}

// The polling runs inside the page, every 25 ms, as one promise that evaluate awaits. A condition
// that throws, for instance on an element not there yet, counts as not met. timeoutMs should stay
// below kCommandTimeoutMs, or the command gives up before the promise resolves.
bool DevToolsBrowser::waitUntil(const QString &condition, int timeoutMs, QString *error)
{
    const QString poll
        = QStringLiteral("new Promise((resolve) => { const end = Date.now() + %2; const poll = () => { let met = false;"
                         " try { met = !!(%1); } catch (e) { met = false; }"
                         " if (met || Date.now() > end) resolve(met); else setTimeout(poll, 25); }; poll(); })")
              .arg(condition)
              .arg(timeoutMs);
    const QJsonValue met = evaluate(poll, error);
    if (met.isUndefined())
        return false;
    if (!met.toBool()) {
        *error = QStringLiteral("not within %1 ms: %2").arg(timeoutMs).arg(condition);
        return false;
    }
    return true;
}

// Success means the browser answered the command, not that the page has loaded; waitUntil can wait
// for something on the new page.
bool DevToolsBrowser::navigate(const QString &url, QString *error)
{
    return command(QStringLiteral("Page.navigate"), { { QStringLiteral("url"), url } }, nullptr, error);
}

// Sends a key down and, if that succeeded, a key up. Only the names in the table are known,
// matched with case; another name fails before anything is sent.
bool DevToolsBrowser::press(const QString &key, bool shift, QString *error)
{
    struct Key {
        const char *name;
        const char *code;
        int keyCode;
        const char *text;
    };
    static const Key keys[] = {
        { "Tab", "Tab", 9, "" },
        { "Enter", "Enter", 13, "\r" },
        { " ", "Space", 32, " " },
        { "Escape", "Escape", 27, "" },
        { "ArrowDown", "ArrowDown", 40, "" },
        { "ArrowUp", "ArrowUp", 38, "" },
        { "End", "End", 35, "" },
        { "Home", "Home", 36, "" },
    };
    const Key *found = nullptr;
    for (const Key &candidate : keys) {
        if (key == QLatin1String(candidate.name))
            found = &candidate;
    }
    if (!found) {
        *error = QStringLiteral("no key %1").arg(key);
        return false;
    }
    // In the modifiers field the value 8 stands for Shift.
    QJsonObject event { { QStringLiteral("key"), QLatin1String(found->name) },
        { QStringLiteral("code"), QLatin1String(found->code) },
        { QStringLiteral("windowsVirtualKeyCode"), found->keyCode },
        { QStringLiteral("nativeVirtualKeyCode"), found->keyCode }, { QStringLiteral("modifiers"), shift ? 8 : 0 } };
    QJsonObject down = event;
    // Keys that produce text need keyDown with that text to have their effect as input, as Enter
    // does with "\r". The others, such as Tab, go as rawKeyDown without text.
    down.insert(QStringLiteral("type"), *found->text ? QStringLiteral("keyDown") : QStringLiteral("rawKeyDown"));
    if (*found->text)
        down.insert(QStringLiteral("text"), QLatin1String(found->text));
    QJsonObject up = event;
    up.insert(QStringLiteral("type"), QStringLiteral("keyUp"));
    return command(QStringLiteral("Input.dispatchKeyEvent"), down, nullptr, error)
        && command(QStringLiteral("Input.dispatchKeyEvent"), up, nullptr, error);
}

// Inserts the whole text at the focus in one step, without a key event per character; use press
// where a page listens for keys.
bool DevToolsBrowser::type(const QString &text, QString *error)
{
    return command(QStringLiteral("Input.insertText"), { { QStringLiteral("text"), text } }, nullptr, error);
}
