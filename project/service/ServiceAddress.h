#pragma once

#include <QString>

// Base address (an HTTPS origin, no trailing slash expected) of the feedback
// service: the environment variable ZRREVIEW_SERVICE_URL when it is set and
// not empty, otherwise the address built into the library. Read anew on every
// call, so each request follows the current environment.
QString GetServiceBaseUrl();
