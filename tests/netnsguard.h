#ifndef KESTRIX_NETNSGUARD_H
#define KESTRIX_NETNSGUARD_H

// Whether this process runs in the network namespace that
// tests/netns-run.sh made for it. Programs that run the window check it
// first, so that nothing they send reaches the machine's network.

#include <QByteArray>

#include <unistd.h>

namespace kestrixtest {

inline QByteArray currentNetns()
{
    char target[64] = {};
    const ssize_t n = ::readlink("/proc/self/ns/net", target, sizeof target - 1);
    return n > 0 ? QByteArray(target, int(n)) : QByteArray();
}

// True only inside the namespace that netns-run.sh made, which must differ
// from the one it was started from.
inline bool inOwnNetns(QByteArray *why)
{
    const QByteArray given = qgetenv("KESTRIX_NETNS");
    const QByteArray outer = qgetenv("KESTRIX_OUTER_NETNS");
    const QByteArray self = currentNetns();
    if (given.isEmpty() || outer.isEmpty()) {
        *why = "not started through tests/netns-run.sh";
        return false;
    }
    if (self.isEmpty() || self != given || self == outer) {
        *why = "network namespace " + self + " is not the test's own";
        return false;
    }
    return true;
}

} // namespace kestrixtest

#endif
