#pragma once

#include <QByteArray>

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
    // The decoded values of every parameter of that name, in their order.
    std::vector<QByteArray> values(const QByteArray &name) const;
    // The query as it came, with the value of every parameter named "token"
    // replaced by "***".
    QByteArray masked() const;
    // The query as it came without the parameters of that (decoded) name.
    QByteArray without(const QByteArray &name) const;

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
