/*
 * Creates a folder and its missing parents by bringing the path to one spelling, then making each
 * absent level from the left.
 */
#include "Platform.h"

namespace zr_review {
namespace platform {

namespace {

std::wstring normalised(std::wstring path)
{
    const wchar_t separator = pathSeparator();
    const wchar_t other = separator == L'\\' ? L'/' : separator;
    for (wchar_t &c : path) {
        if (c == other)
            c = separator;
    }
    const std::wstring doubled(2, separator);
    // Searching again from the same index shrinks longer runs too: a///b, a//b, a/b.
    for (std::wstring::size_type at = path.find(doubled); at != std::wstring::npos; at = path.find(doubled, at))
        path.erase(at, 1);
    if (path.size() >= 2 && path.back() == separator)
        path.pop_back();
    return path;
}

} // namespace

void makeDirectoryTree(const std::wstring &path)
{
    std::wstring folder = normalised(path);
    if (folder.empty() || pathExists(folder))
        return;
    folder = normalised(folder + pathSeparator());
    // Starting at 1 skips a leading separator, whose prefix would be empty; for /a/b the loop
    // handles /a and the final call /a/b.
    for (std::wstring::size_type i = 1; i < folder.size(); ++i) {
        if (folder[i] != pathSeparator())
            continue;
        const std::wstring level = folder.substr(0, i);
        if (!pathExists(level))
            makeDirectory(level);
    }
    makeDirectory(folder);
}

} // namespace platform
} // namespace zr_review
