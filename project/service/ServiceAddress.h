#pragma once

#include <QString>

// Base address (an HTTPS origin, no trailing slash expected) of the feedback
// service: the environment variable ZRREVIEW_SERVICE_URL when it is set, not
// empty and either https or http to a loopback address, otherwise the address
// built into the library (a refused value is logged). Read anew on every
// call, so each request follows the current environment.
QString GetServiceBaseUrl();
