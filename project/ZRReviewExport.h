/*
 * Selects how symbols cross the library boundary, by platform and build macros.
 */
#pragma once

#if defined(_WIN32)
#if defined(ZRREVIEW_STATIC)
#define ZRREVIEW_EXPORT
#elif defined(ZRREVIEW_BUILDING)
#define ZRREVIEW_EXPORT __declspec(dllexport)
#else
#define ZRREVIEW_EXPORT __declspec(dllimport)
#endif
#else
/* Keeps marked symbols exported even under -fvisibility=hidden. */
#define ZRREVIEW_EXPORT __attribute__((visibility("default")))
#endif
