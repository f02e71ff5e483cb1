#pragma once

// The command the queue is carrying out, as its handler sees it: the handler
// answers it through this object, which knows the command's name and id, its
// sender and how replies leave. The queue says when a command begins and is
// told when a handler holds it and when the held command is answered; it
// keeps no reply logic of its own.

#include "web/CommandContext.h"

#include <QPointer>
#include <QString>
#include <functional>

class QWebSocket;

class CommandUnderWay : public CommandContext
{
public:
    // How replies leave: the page they go to (null: none), and the sending
    // itself, which may drop a socket that stopped reading.
    struct Delivery {
        std::function<QWebSocket *()> page;
        std::function<void(QWebSocket *, const QString &)> send;
        // The page in charge has just asked to follow the state (optional).
        std::function<void(QWebSocket *)> followed = nullptr;
    };
    // What the queue does when a handler holds its command, and once the held
    // command has been answered.
    struct Holding {
        std::function<void()> held;
        std::function<void()> answered;
    };

    CommandUnderWay(Delivery delivery, Holding holding);

    // A text from sender is about to be handled; its name and id come with
    // openCommand() once it parses.
    void receiveFrom(QWebSocket *sender);
    void openCommand(const QString &name, int cmdId);
    const Delivery &replyRoute() const { return delivery_; }

    int cmdId() const override { return cmdId_; }
    const QString &cmdName() const { return cmdName_; }
    void sendReply(int code, const QString &message) override;
    void sendSupportedEffects(const QJsonObject &data) override;
    void sendDataReply(const QJsonObject &data) override;
    void sendReplyText(const QString &text) override;
    LightingSession::Reply hold() override;
    void followState() override;

private:
    void sendToPage(const QString &text);
    // The reply has gone: the next reply belongs to no command unless one opens.
    void closeCommand();
    QString withSaveNotice(int code, const QString &message) const;

    Delivery delivery_;
    Holding holding_;
    int cmdId_ = 0;
    QString cmdName_;
    int failedSavesAtCommand_ = 0; // failedSettingsSaves() when the command began
    QPointer<QWebSocket> sender_;
};
