#pragma once

// The system side of port reclaim: which sockets use a TCP port and ending the
// processes that hold them. One implementation per system
// (PortOwners_<os>.cpp); the decision which lines to act on is portable
// (PortReclaim.h).

#include <QList>
#include <QString>
#include <memory>

// One line of a socket listing, reduced to what the decision needs.
struct SocketLine {
    int fieldCount = 0;
    bool synSent = false;   // the socket is still connecting (state SYN_SENT)
    bool listening = false; // a listener (LISTEN, LISTENING)
    QString localAddress; // "<address>:<decimal port>"
    QString identifier;   // netstat: process id; /proc: socket inode; decimal
};

// `netstat -ano` line: protocol, local address, remote address, [state,] pid.
SocketLine parseNetstatLine(const QString &line);
// /proc/net/tcp or tcp6 line: sl, local (hex address:hex port), remote, state
// (hex, 02 = SYN_SENT), ..., inode in the tenth field.
SocketLine parseProcNetLine(const QString &line);

struct EndResult {
    bool ended = false;
    QString output; // what the system said, logged when ending failed
};

class PortOwners
{
public:
    virtual ~PortOwners() = default;
    // The socket listing for `port`, possibly with unrelated lines; empty when
    // nothing uses the port or the listing cannot be had.
    virtual QString listSockets(quint16 port) = 0;
    virtual SocketLine parseLine(const QString &line) const = 0;
    // The processes behind a line's identifier (the identifier itself where it
    // is a process id); empty when none can be found.
    virtual QList<qint64> processesOf(qint64 identifier) = 0;
    // Ends the process (pid > 0; anything else fails); waits until it is gone
    // or ending it failed.
    virtual EndResult endProcess(qint64 pid) = 0;
};

// netstat/taskkill on Windows, /proc and signals on Linux.
std::unique_ptr<PortOwners> createPlatformPortOwners();
