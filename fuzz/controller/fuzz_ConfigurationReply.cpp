// libFuzzer target for the controller's handling of a configuration reply:
// the network outcome, the status, the headers and the body as a finished
// QNetworkReply hands them to it. Whatever comes, the controller keeps a
// questionnaire within the limits, or none, and the flag says which.
//
// Input: byte 0 picks the network outcome, bytes 1-2 the status; then header
// lines "Name: value" up to an empty line; the rest is the body.

#include "FuzzSupport.h"

#include "service/CCommunication.h"

#include <QNetworkReply>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// A reply that has finished with the given outcome, headers and body.
class FinishedReply : public QNetworkReply {
public:
    FinishedReply(
        NetworkError error, int status, const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &body)
        : m_body(body)
    {
        setOperation(QNetworkAccessManager::GetOperation);
        setUrl(QUrl(QStringLiteral("http://127.0.0.1/v2/getFeedbackConfig")));
        if (status > 0)
            setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
        for (const auto &header : headers)
            setRawHeader(header.first, header.second);
        if (error != NoError)
            setError(error, QStringLiteral("fuzzed"));
        open(QIODevice::ReadOnly);
        setFinished(true);
    }

    void abort() override { }
    qint64 bytesAvailable() const override { return m_body.size() - m_read + QIODevice::bytesAvailable(); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = qMin(maxSize, static_cast<qint64>(m_body.size()) - m_read);
        if (count <= 0)
            return m_read >= m_body.size() ? -1 : 0;
        std::memcpy(data, m_body.constData() + m_read, static_cast<std::size_t>(count));
        m_read += count;
        return count;
    }

private:
    QByteArray m_body;
    qint64 m_read = 0;
};

const QNetworkReply::NetworkError kOutcomes[] = { QNetworkReply::NoError, QNetworkReply::NoError,
    QNetworkReply::NoError, QNetworkReply::ConnectionRefusedError, QNetworkReply::RemoteHostClosedError,
    QNetworkReply::OperationCanceledError, QNetworkReply::SslHandshakeFailedError, QNetworkReply::InternalServerError,
    QNetworkReply::ContentNotFoundError, QNetworkReply::UnknownNetworkError };

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    zr_fuzz::makeApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    const QNetworkReply::NetworkError error = kOutcomes[data[0] % (sizeof(kOutcomes) / sizeof(kOutcomes[0]))];
    const int status = (data[1] << 8 | data[2]) % 1000;
    const QByteArray rest(reinterpret_cast<const char *>(data + 3), static_cast<int>(size - 3));
    int end = rest.indexOf("\n\n");
    const QByteArray head = end < 0 ? QByteArray() : rest.left(end);
    const QByteArray body = end < 0 ? rest : rest.mid(end + 2);
    QList<QPair<QByteArray, QByteArray>> headers;
    for (const QByteArray &line : head.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0)
            headers.append(qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
    }

    ZRReview review;
    FinishedReply reply(error, status, headers, body);
    ZRReviewTestAccess::handleReply(review, &reply);
    if (!zr_review::CCommunication::CheckQuestionLimits(ZRReviewTestAccess::listInfo(review)).isEmpty())
        std::abort();
    if (ZRReviewTestAccess::getDataSuccess(review) && error != QNetworkReply::NoError)
        std::abort();
    return 0;
}
