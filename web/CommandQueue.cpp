/*
 * Command texts go in through enqueue(), and each timer tick takes the oldest one and hands it to
 * dispatch(), which parses it and picks a handler by name. Handlers answer through command_, the
 * one object shared by all commands. busy_ stays set from the start of a command until release(),
 * which tick() calls itself unless the handler held the command; then the callback given to
 * command_ calls it later. A page leaving in between is remembered in resetOwed_.
 */
#include "web/CommandQueue.h"

#include "base/Settings.h"
#include "web/CommandReplies.h"
#include "web/PageCommands.h"
#include "web/SessionCommands.h"

#include <QJsonDocument>
#include <QTimer>
#include <QWebSocket>
#include <utility>

CommandQueue::CommandQueue(Delivery delivery, QObject *parent)
    : QObject(parent),
      command_(std::move(delivery), {[this] { held_ = true; }, [this] { release(); }})
{
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &CommandQueue::tick);
    timer_->start(kTickMs);
}

void CommandQueue::enqueue(QWebSocket *sender, const QString &text)
{
    if (pending_.size() >= kMaxPendingCommands)
        return refuse(sender, text);
    pending_.append({sender, text});
    // tick() stops the timer once the queue is empty. A running timer is left alone, because
    // start() would begin the interval anew and frequent commands could keep putting the next tick
    // off.
    if (!timer_->isActive())
        timer_->start(kTickMs);
}

void CommandQueue::refuse(QWebSocket *sender, const QString &text)
{
    if (!overflowLogged_) {
        overflowLogged_ = true;
        writeLog(QString("命令队列已满 拒绝命令 (%1 条等待)").arg(pending_.size()));
    }
    // Text that is no JSON object gives an empty name and id 0, which standardReply() turns into
    // "NULL" and 999.
    const QJsonObject command = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString name = command.value("Cmd").toString();
    // Sent straight to the route, since command_ may still hold the name and id of another
    // command.
    command_.replyRoute().send(sender,
                               standardReply(name, readInt(command.value("CmdId")), kBusyCode,
                                             QStringLiteral("命令队列已满 已拒绝该命令")));
}

void CommandQueue::tick()
{
    if (pending_.isEmpty()) {
        overflowLogged_ = false;
        timer_->stop();
        return;
    }
    if (busy_)
        return;
    busy_ = true;
    // Must come before dispatch(): a handler that holds its command sets the flag during that
    // call.
    held_ = false;
    const Pending next = pending_.takeFirst();
    dispatch(next.sender, next.text);
    if (!held_)
        release();
}

// What an earlier page still had waiting no longer stands: the new page sends
// its own choices, and must not wait behind, or be refused for, the old ones.
void CommandQueue::takenOver(QWebSocket *page)
{
    // Runs backwards so that a removal does not shift entries still to be visited. A sender
    // already destroyed reads as null and so differs from the page too.
    for (int i = pending_.size() - 1; i >= 0; --i) {
        if (pending_.at(i).sender != page)
            pending_.removeAt(i);
    }
}

void CommandQueue::dispatch(QWebSocket *sender, const QString &text)
{
    command_.receiveFrom(sender);
    const ParsedCommand parsed = parseCommand(text);
    // openCommand() has not been reached, so this reply takes neither name nor id from the faulty
    // text.
    if (parsed.errorCode != 0) {
        command_.sendReply(parsed.errorCode, parsed.errorMessage);
        return;
    }
    const QString &name = parsed.name;
    const QJsonObject &command = parsed.object;
    command_.openCommand(name, parsed.cmdId);

    if (name == "ChangeDevice") {
        changeDevice(command_, command);
    } else if (name == "ChangeParam") {
        changeParam(command_, command);
    } else if (name == "ChangeEffect") {
        changeEffect(command_, command);
    } else if (name == "GetSupportedEffects") {
        getSupportedEffects(command_, command);
    } else if (name == "Prams") {
        getEffectParams(command_, command);
    } else if (name == "GetState") {
        getState(command_, command);
    } else {
        // Not one of ours: the page's extra commands, or nothing at all (the
        // id and name then stay pending for the next reply).
        handlePageCommand(command_, name, command);
    }
}

void CommandQueue::release()
{
    held_ = false;
    busy_ = false;
    // The flag is cleared as it is read, so one departure causes one reset.
    if (std::exchange(resetOwed_, false))
        LightingSession::instance()->pageLeft();
}

void CommandQueue::pageLeft()
{
    if (held_)
        resetOwed_ = true;
    else
        LightingSession::instance()->pageLeft();
}
