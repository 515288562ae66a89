#pragma once

#include <cstddef>

// The base parser reads a field value across an obsolete line folding and
// waits for a CR LF CR LF that a header ended by bare LFs never sends; both
// are refused from the raw bytes before it sees them. Scanning resumes where
// it stopped, so a client that sends a byte at a time costs no rescans.
class HeaderScanner {
public:
    enum class Outcome { NeedMore, Complete, BareLineFeed, Folding };

    Outcome scan(const char *data, std::size_t size);

private:
    std::size_t m_at = 0;
};
