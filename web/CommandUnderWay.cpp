/*
 * Builds the reply to the current command and sends it to the page. receiveFrom() sets the sender
 * and openCommand() the name and id; the handler then replies at once or through the function from
 * hold(). All replies read that one shared record and reset its id afterwards, so openCommand()
 * must precede them.
 */
#include "web/CommandUnderWay.h"

#include "base/Settings.h"
#include "web/CommandReplies.h"

#include <QVariant>
#include <QWebSocket>
#include <utility>

CommandUnderWay::CommandUnderWay(Delivery delivery, Holding holding)
    : delivery_(std::move(delivery)), holding_(std::move(holding))
{
}

void CommandUnderWay::receiveFrom(QWebSocket *sender)
{
    sender_ = sender;
}

void CommandUnderWay::openCommand(const QString &name, int cmdId)
{
    cmdId_ = cmdId;
    cmdName_ = name;
    // Baseline for withSaveNotice(): 2 here and 3 at the reply means a save failed in between.
    failedSavesAtCommand_ = failedSettingsSaves();
}

LightingSession::Reply CommandUnderWay::hold()
{
    holding_.held();
    // Captures this, so the object must outlive the function; name and id are read when it runs,
    // not now.
    return [this](int code, const QString &message) {
        sendReply(code, message); // dropped when its sender is no longer the page
        holding_.answered();
    };
}

void CommandUnderWay::followState()
{
    if (sender_) {
        sender_->setProperty("follows", true);
        if (delivery_.followed)
            delivery_.followed(sender_);
    }
}

// A command that did its work but could not store it says so; failures
// keep their own text.
QString CommandUnderWay::withSaveNotice(int code, const QString &message) const
{
    if ((code == 0 || code == 43690) && message.isEmpty() &&
        failedSettingsSaves() != failedSavesAtCommand_)
        return QString::fromUtf8(kSettingsNotSaved);
    return message;
}

void CommandUnderWay::sendToPage(const QString &text)
{
    // A destroyed socket reads as null; without the first test it would match a null page().
    if (sender_ && sender_ == delivery_.page())
        delivery_.send(sender_, text);
}

void CommandUnderWay::closeCommand()
{
    cmdId_ = 0;
    cmdName_.clear();
}

void CommandUnderWay::sendReply(int code, const QString &message)
{
    sendToPage(standardReply(cmdName_, cmdId_, code, withSaveNotice(code, message)));
    // Comes last because the text needs the name and id.
    closeCommand();
}

void CommandUnderWay::sendSupportedEffects(const QJsonObject &data)
{
    const QString text = supportedEffectsReply(cmdName_, cmdId_, data);
    writeLog("WebSendMessg: " + text);
    sendToPage(text);
    closeCommand();
}

void CommandUnderWay::sendDataReply(const QJsonObject &data)
{
    sendToPage(supportedEffectsReply(cmdName_, cmdId_, data, withSaveNotice(0, QString())));
    closeCommand();
}

void CommandUnderWay::sendReplyText(const QString &text)
{
    sendToPage(text);
    cmdId_ = 0;
}
