#pragma once

#include <QByteArray>

#include <string>
#include <utility>
#include <vector>

// The query of a request target, parsed once. The routes read their
// parameters from it and the request log masks the token from it, so the
// log can never show in clear a token that the service accepted: both see
// the same names, decoded the same way (%XX escapes and '+' as a blank;
// anything else, "%u0074" included, stays as it came).
class QueryString {
public:
    QueryString() = default;
    explicit QueryString(const QByteArray &raw);

    bool contains(const QByteArray &name) const;
    // The decoded value of the first parameter of that (decoded) name.
    QByteArray value(const QByteArray &name) const;
    // The query as it came, with the value of every parameter named "token"
    // replaced by "***".
    QByteArray masked() const;

    static QByteArray decode(const QByteArray &text, bool plusIsBlank);

private:
    struct Parameter {
        QByteArray rawName;
        QByteArray rawValue;
        bool hasValue = false;
        QByteArray name;
        QByteArray value;
    };
    std::vector<Parameter> m_parameters;
    bool m_present = false;
};

struct HttpRequest {
    std::string remoteAddress;
    // Empty while the request line has not been read.
    std::string method;
    std::string target;
    QByteArray path; // decoded
    QueryString query;
    std::vector<std::pair<std::string, std::string>> headers;
    QByteArray body;

    // The first header of that name (compared without case), or empty.
    QByteArray header(const char *name) const;
    // Method and target as the request log shows them: the token masked and
    // anything unprintable escaped, so that a request cannot forge log lines.
    QString loggableMethod() const;
    QString loggableTarget() const;
};

struct HttpResponse {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    // The connection ends after this answer.
    bool close = false;

    void setHeader(const QByteArray &name, const QByteArray &value);
    void setContent(const QByteArray &content, const QByteArray &type);
};
