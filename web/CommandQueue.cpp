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
    : QObject(parent), delivery_(std::move(delivery))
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
    if (!timer_->isActive())
        timer_->start(kTickMs);
}

void CommandQueue::refuse(QWebSocket *sender, const QString &text)
{
    if (!overflowLogged_) {
        overflowLogged_ = true;
        writeLog(QString("命令队列已满 拒绝命令 (%1 条等待)").arg(pending_.size()));
    }
    const QJsonObject command = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString name = command.value("Cmd").toString();
    delivery_.send(sender, standardReply(name, readInt(command.value("CmdId")), kBusyCode,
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
    for (int i = pending_.size() - 1; i >= 0; --i) {
        if (pending_.at(i).sender != page)
            pending_.removeAt(i);
    }
}

void CommandQueue::dispatch(QWebSocket *sender, const QString &text)
{
    sender_ = sender;
    const ParsedCommand parsed = parseCommand(text);
    if (parsed.errorCode != 0) {
        sendReply(parsed.errorCode, parsed.errorMessage);
        return;
    }
    const QString &name = parsed.name;
    const QJsonObject &command = parsed.object;
    cmdId_ = parsed.cmdId;
    cmdName_ = name;
    failedSavesAtCommand_ = failedSettingsSaves();

    if (name == "ChangeDevice") {
        changeDevice(*this, command);
    } else if (name == "ChangeParam") {
        changeParam(*this, command);
    } else if (name == "ChangeEffect") {
        changeEffect(*this, command);
    } else if (name == "GetSupportedEffects") {
        getSupportedEffects(*this, command);
    } else if (name == "Prams") {
        getEffectParams(*this, command);
    } else if (name == "GetState") {
        getState(*this, command);
    } else {
        // Not one of ours: the page's extra commands, or nothing at all (the
        // id and name then stay pending for the next reply).
        handlePageCommand(*this, name, command);
    }
}

LightingSession::Reply CommandQueue::hold()
{
    held_ = true;
    return [this](int code, const QString &message) {
        sendReply(code, message); // dropped when its sender is no longer the page
        release();
    };
}

void CommandQueue::release()
{
    held_ = false;
    busy_ = false;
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

void CommandQueue::followState()
{
    if (sender_) {
        sender_->setProperty("follows", true);
        if (delivery_.followed)
            delivery_.followed(sender_);
    }
}

// A command that did its work but could not store it says so; failures
// keep their own text.
QString CommandQueue::withSaveNotice(int code, const QString &message) const
{
    if ((code == 0 || code == 43690) && message.isEmpty() &&
        failedSettingsSaves() != failedSavesAtCommand_)
        return QString::fromUtf8(kSettingsNotSaved);
    return message;
}

void CommandQueue::sendToPage(const QString &text)
{
    if (sender_ && sender_ == delivery_.page())
        delivery_.send(sender_, text);
}

void CommandQueue::sendReply(int code, const QString &message)
{
    sendToPage(standardReply(cmdName_, cmdId_, code, withSaveNotice(code, message)));
    cmdId_ = 0;
    cmdName_.clear();
}

void CommandQueue::sendSupportedEffects(const QJsonObject &data)
{
    const QString text = supportedEffectsReply(cmdName_, cmdId_, data);
    writeLog("WebSendMessg: " + text);
    sendToPage(text);
    cmdName_.clear();
    cmdId_ = 0;
}

void CommandQueue::sendDataReply(const QJsonObject &data)
{
    sendToPage(supportedEffectsReply(cmdName_, cmdId_, data, withSaveNotice(0, QString())));
    cmdName_.clear();
    cmdId_ = 0;
}

void CommandQueue::sendReplyText(const QString &text)
{
    sendToPage(text);
    cmdId_ = 0;
}
