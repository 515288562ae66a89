/*
 * Steps from LF to LF and judges each by its neighbours; a later call must pass the same bytes
 * from the start, with more appended.
 */
#include "HeaderScanner.h"

HeaderScanner::Outcome HeaderScanner::scan(const char *data, std::size_t size)
{
    for (; m_at < size; ++m_at) {
        if (data[m_at] != '\n')
            continue;
        if (m_at == 0 || data[m_at - 1] != '\r')
            return Outcome::BareLineFeed;
        // m_at stays on this LF, so the next call judges it again.
        if (m_at + 1 >= size)
            return Outcome::NeedMore;
        const char next = data[m_at + 1];
        if (next == ' ' || next == '\t')
            return Outcome::Folding;
        if (next == '\r') {
            if (m_at + 2 >= size)
                return Outcome::NeedMore;
            if (data[m_at + 2] == '\n')
                return Outcome::Complete;
            return Outcome::BareLineFeed;
        }
    }
    return Outcome::NeedMore;
}
