#include "HandshakeFilter.h"

#include <cerrno>
#include <cstring>

#if defined(__linux__)
#include <linux/filter.h>
#include <sys/socket.h>
#endif

namespace HandshakeFilter {

bool refuseNewConnections(int listeningSocket, std::string *error)
{
#if defined(__linux__)
    // A TCP socket's filter sees the segment from its TCP header on; the
    // flags are its byte 13, SYN their bit 1. Keep everything else whole.
    static sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 13),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x02, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffffU),
    };
    const sock_fprog program { static_cast<unsigned short>(sizeof(code) / sizeof(code[0])), code };
    if (setsockopt(listeningSocket, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof(program)) == 0)
        return true;
    if (error)
        *error = std::strerror(errno);
    return false;
#else
    (void)listeningSocket;
    if (error)
        *error = "no socket filters on this system";
    return false;
#endif
}

} // namespace HandshakeFilter
