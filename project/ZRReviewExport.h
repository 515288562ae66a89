#pragma once

#if defined(_WIN32)
#if defined(ZRREVIEW_BUILDING)
#define ZRREVIEW_EXPORT __declspec(dllexport)
#elif defined(ZRREVIEW_STATIC)
#define ZRREVIEW_EXPORT
#else
#define ZRREVIEW_EXPORT __declspec(dllimport)
#endif
#else
#define ZRREVIEW_EXPORT __attribute__((visibility("default")))
#endif
