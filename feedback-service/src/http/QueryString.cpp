/*
 * Splits a query into parameters once and keeps each one both raw and decoded. Lookups compare
 * decoded names, so an escaped name matches its plain spelling, while masked() and without()
 * rebuild the query from the raw pieces. Only the constructor fills the list; the other methods
 * just read it.
 */
#include "QueryString.h"

#include <QList>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

QueryString::QueryString(const QByteArray &raw)
    : m_present(true)
{
    // Splitting comes before decoding, so an escaped "%26" or "%3D" stays inside its name or
    // value. An empty piece, as in "a&&b", is kept as a parameter with an empty name.
    for (const QByteArray &piece : raw.split('&')) {
        Parameter parameter;
        const int equals = piece.indexOf('=');
        parameter.hasValue = equals >= 0;
        parameter.rawName = parameter.hasValue ? piece.left(equals) : piece;
        parameter.rawValue = parameter.hasValue ? piece.mid(equals + 1) : QByteArray();
        parameter.name = decode(parameter.rawName, true);
        parameter.value = decode(parameter.rawValue, true);
        m_parameters.push_back(parameter);
    }
}

QByteArray QueryString::decode(const QByteArray &text, bool plusIsBlank)
{
    QByteArray result;
    result.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        // Both digits must be there, so a trailing "%4" is copied as it stands. "%2B" gives 2 * 16
        // + 11 = 43, a '+' that stays one because `i` moves past it.
        if (c == '%' && i + 2 < text.size() && hexValue(text.at(i + 1)) >= 0 && hexValue(text.at(i + 2)) >= 0) {
            result.append(char(hexValue(text.at(i + 1)) * 16 + hexValue(text.at(i + 2))));
            i += 2;
        } else if (c == '+' && plusIsBlank) {
            result.append(' ');
        } else {
            result.append(c);
        }
    }
    return result;
}

bool QueryString::contains(const QByteArray &name) const
{
    for (const Parameter &parameter : m_parameters) {
        if (parameter.name == name)
            return true;
    }
    return false;
}

// Empty for a missing name as well as for an empty value; contains() tells them apart.
QByteArray QueryString::value(const QByteArray &name) const
{
    for (const Parameter &parameter : m_parameters) {
        if (parameter.name == name)
            return parameter.value;
    }
    return {};
}

std::vector<QByteArray> QueryString::values(const QByteArray &name) const
{
    std::vector<QByteArray> found;
    for (const Parameter &parameter : m_parameters) {
        if (parameter.name == name)
            found.push_back(parameter.value);
    }
    return found;
}

QByteArray QueryString::masked() const
{
    if (!m_present)
        return {};
    QByteArray result;
    for (std::size_t i = 0; i < m_parameters.size(); ++i) {
        const Parameter &parameter = m_parameters[i];
        if (i > 0)
            result.append('&');
        result.append(parameter.rawName);
        // The decoded name decides, so "%74oken=x" becomes "%74oken=***".
        if (parameter.name == "token")
            result.append("=***");
        else if (parameter.hasValue)
            result.append('=').append(parameter.rawValue);
    }
    return result;
}

QByteArray QueryString::without(const QByteArray &name) const
{
    QByteArray result;
    for (const Parameter &parameter : m_parameters) {
        if (parameter.name == name)
            continue;
        // Tests the result, not the position: "token=x&a=1" without "token" must give "a=1", with
        // no leading '&'.
        if (!result.isEmpty())
            result.append('&');
        result.append(parameter.rawName);
        if (parameter.hasValue)
            result.append('=').append(parameter.rawValue);
    }
    return result;
}
