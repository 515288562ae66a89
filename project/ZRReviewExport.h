#pragma once

#if defined(_WIN32)
#if defined(ZRREVIEW_BUILDING)
#define ZRREVIEW_EXPORT __declspec(dllexport)
#else
#define ZRREVIEW_EXPORT __declspec(dllimport)
#endif
#else
#define ZRREVIEW_EXPORT __attribute__((visibility("default")))
#endif
