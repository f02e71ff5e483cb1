#pragma once

// The page's command queue and dispatch. Texts wait here in the order they
// came and are carried out one per 20 ms tick on the main thread; the timer
// only runs while commands wait, so an idle program never wakes. At most
// kMaxPendingCommands wait (about three seconds of work): a command that does
// not fit is refused at once with (kBusyCode, "命令队列已满 已拒绝该命令") to
// its sender, the overflow logged once until the queue has drained.
//
// Each command keeps its sender, and its replies go to that sender only, and
// only while it is the page the server names (the most recently connected
// one): a page that left or was taken over gets nothing, and no other page
// ever gets a reply to a command it did not send. When another page takes
// over, the commands earlier pages still have waiting are dropped; those of a
// page that left with no other after it are carried out, unanswered. A
// handler that must wait for another thread holds its command: the queue
// waits while pings and frame uploads go on, and a page that leaves meanwhile
// is reset after the command, as if the main thread had waited.

#include "web/CommandUnderWay.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QTimer;
class QWebSocket;

class CommandQueue : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxPendingCommands = 150;
    static constexpr int kBusyCode = 11;
    static constexpr int kTickMs = 20;

    using Delivery = CommandUnderWay::Delivery;

    explicit CommandQueue(Delivery delivery, QObject *parent = nullptr);

    // Queues a command text from sender, or refuses it when the queue is full.
    void enqueue(QWebSocket *sender, const QString &text);
    // Handles one command text from sender completely, replies included.
    void dispatch(QWebSocket *sender, const QString &text);
    // page took over: the commands other sockets have waiting go.
    void takenOver(QWebSocket *page);
    // The page has gone: the session forgets it, after the held command if any.
    void pageLeft();

    // The command under way, through which its handler answers it; what
    // answers outside any command (the keyboard layer) goes through it too.
    CommandUnderWay &command() { return command_; }

private:
    void tick();
    void release();
    void refuse(QWebSocket *sender, const QString &text);

    CommandUnderWay command_;
    QTimer *timer_ = nullptr;
    struct Pending {
        QPointer<QWebSocket> sender;
        QString text;
    };
    QList<Pending> pending_;
    bool overflowLogged_ = false;
    bool busy_ = false;
    bool held_ = false;
    bool resetOwed_ = false; // the page left while a command was held
};
