#pragma once

#include "HttpServer.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <QString>

#include <cstddef>
#include <cstdint>

#include "HttpMessage.h"

// Spaces and tabs around a field value cut off.
boost::beast::string_view trimmedField(boost::beast::string_view text);
// The target as read from the request line, with its decoded path and query.
void setRequestTarget(HttpRequest *request, boost::beast::string_view target);
// For the log line of a request refused before the parser read its request
// line: method and target from the first line of what came, if it is one.
void takeRequestLine(boost::beast::string_view data, std::size_t maxTargetBytes, HttpRequest *request);
// The status and the reason that answer a request the base parser refused.
void describeParseError(const boost::system::error_code &ec, int *status, QString *reason);

// Reads one request into an HttpRequest and enforces, beyond the grammar
// that the base parser checks, what keeps two readers of the same bytes from
// seeing different requests: one Content-Length of one value, no
// Transfer-Encoding but "chunked" alone and never beside a Content-Length,
// one Host, which HTTP/1.1 requires.
class RequestParser final : public boost::beast::http::basic_parser<true> {
public:
    RequestParser(const HttpLimits &limits, HttpRequest *request)
        : m_limits(limits)
        , m_request(request)
    {
        header_limit(std::uint32_t(limits.maxHeaderBytes));
        body_limit(std::uint64_t(limits.maxBodyBytes));
        eager(true);
    }

    int refusalStatus() const { return m_refusalStatus; }
    const QString &refusalReason() const { return m_refusalReason; }
    bool expectsContinue() const { return m_expectsContinue; }
    int httpVersion() const { return m_version; }

private:
    void refuse(boost::system::error_code &ec, int status, const QString &reason)
    {
        m_refusalStatus = status;
        m_refusalReason = reason;
        ec = boost::beast::http::error::bad_value;
    }

    void on_request_impl(boost::beast::http::verb, boost::beast::string_view method, boost::beast::string_view target,
        int version, boost::system::error_code &ec) override
    {
        m_version = version;
        m_request->method.assign(method.data(), method.size());
        if (target.size() > m_limits.maxTargetBytes) {
            refuse(ec, 414, QStringLiteral("request target too long"));
            return;
        }
        setRequestTarget(m_request, target);
    }

    void on_response_impl(int, boost::beast::string_view, int, boost::system::error_code &ec) override
    {
        ec = boost::beast::http::error::bad_method;
    }

    void on_field_impl(boost::beast::http::field field, boost::beast::string_view name, boost::beast::string_view value,
        boost::system::error_code &ec) override
    {
        if (++m_fields > m_limits.maxHeaderFields) {
            refuse(ec, 431, QStringLiteral("more than %1 header fields").arg(m_limits.maxHeaderFields));
            return;
        }
        switch (field) {
        case boost::beast::http::field::content_length:
            // The base parser takes "5, 5" and a repeated equal value; a
            // proxy in front may not.
            if (++m_contentLengths > 1 || value.find(',') != boost::beast::string_view::npos) {
                refuse(ec, 400, QStringLiteral("repeated Content-Length"));
                return;
            }
            break;
        case boost::beast::http::field::transfer_encoding:
            if (!boost::beast::iequals(trimmedField(value), "chunked")) {
                refuse(ec, 400, QStringLiteral("unsupported Transfer-Encoding"));
                return;
            }
            break;
        case boost::beast::http::field::host:
            if (++m_hosts > 1) {
                refuse(ec, 400, QStringLiteral("repeated Host"));
                return;
            }
            break;
        case boost::beast::http::field::expect:
            m_expectsContinue = boost::beast::iequals(trimmedField(value), "100-continue");
            break;
        default:
            break;
        }
        m_request->headers.emplace_back(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
    }

    void on_header_impl(boost::system::error_code &ec) override
    {
        if (m_version >= 11 && m_hosts == 0)
            refuse(ec, 400, QStringLiteral("HTTP/1.1 request without Host"));
    }

    void on_body_init_impl(const boost::optional<std::uint64_t> &, boost::system::error_code &) override { }

    std::size_t on_body_impl(boost::beast::string_view body, boost::system::error_code &) override
    {
        m_request->body.append(body.data(), int(body.size()));
        return body.size();
    }

    void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::system::error_code &) override { }

    std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, boost::system::error_code &) override
    {
        m_request->body.append(body.data(), int(body.size()));
        return body.size();
    }

    void on_finish_impl(boost::system::error_code &) override { }

    const HttpLimits &m_limits;
    HttpRequest *m_request;
    int m_version = 11;
    std::size_t m_fields = 0;
    int m_contentLengths = 0;
    int m_hosts = 0;
    bool m_expectsContinue = false;
    int m_refusalStatus = 0;
    QString m_refusalReason;
};
