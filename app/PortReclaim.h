#pragma once

// Frees the WebSocket port from whatever process holds it, before the server
// listens. A socket counts when its local address uses exactly the port (a
// listener, or a connection it accepted); a client whose connection goes to
// the port, a port that merely begins with the same digits, sockets still
// connecting (SYN_SENT) and sockets without an owner (identifier 0, e.g.
// TIME_WAIT) are left alone. This process is never ended. Blocks the calling
// (main) thread; runs before the event loop.

#include <QtGlobal>
#include <functional>

class PortOwners;

// Up to 20 attempts of freePortOnce, each followed by a 300 ms sleep, until
// one succeeds. When all fail, the text " 插件启动成功 端口:<port>建立失败!
// 被其他应用占用,无法启动" is shown in the notice window and logged, and a
// running event loop is asked to end with code 0 (at start-up none runs yet:
// start-up goes on and the server's listening result decides).
void reclaimPort(quint16 port);

// The same with the system part and the sleep supplied.
void reclaimPort(quint16 port, PortOwners &owners, const std::function<void(int)> &sleepMs);

// One attempt: ends, line by line in listing order, the processes that hold
// the port; logs "杀死进程成功 Succeed : <line>" for each ended one. True when
// nothing had to be ended or every end succeeded; on the first failure logs
// "杀死进程失败 fail Pid: <hex pid>  : RunText:<line> \r\n <output> Err_Log"
// and returns false without looking at the later lines.
bool freePortOnce(quint16 port, PortOwners &owners, const std::function<void(int)> &sleepMs);
