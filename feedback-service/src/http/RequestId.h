#pragma once

#include <QByteArray>

struct HttpRequest;

// The id that ties a request's log line to its answer and to the logs of
// the proxies in front: the one a trusted proxy sent in X-Request-Id, when
// it has a sound form, else one made here.
namespace RequestId {

constexpr int kMaxLength = 128;

// 1 to kMaxLength characters of letters, digits and "-._~:+/=@": what
// UUIDs, nginx's $request_id and base64 ids are made of, and nothing that
// could break a log line or an answer's header.
bool isValid(const QByteArray &id);
// 32 random hex digits.
QByteArray make();
// For a request read from a trusted proxy (`fromProxy`), its one valid
// X-Request-Id; else, and when there are none or several, a new id.
QByteArray choose(const HttpRequest &request, bool fromProxy);

} // namespace RequestId
