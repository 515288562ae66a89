#pragma once

// Forced in front of PlatformWin.cpp when clang checks the code as MSVC would
// see it (_MSC_VER defined, -fms-extensions). The only standard library at
// hand is mingw's libstdc++, which defines __try and __catch as macros for
// its own use; its headers are read first, then the keywords are given back.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#undef __try
#undef __catch
