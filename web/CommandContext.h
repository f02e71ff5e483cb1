#pragma once

// What a command handler may do with the command under way: answer it, or
// hold it while another thread works and answer through the reply it gets
// back. The dispatcher takes no other command while one is held.
//
// A reply clears the command's name and id, so a second answer to the same
// command goes out as {"Cmd":"NULL",...,"ComdId":999}.

#include "lighting/LightingSession.h"

#include <QJsonObject>
#include <QString>

class CommandContext
{
public:
    virtual ~CommandContext() = default;

    virtual int cmdId() const = 0;
    // {"Cmd","Code","ComdId","message"}. A success with no text whose command
    // could not store its settings gets the text kSettingsNotSaved.
    virtual void sendReply(int code, const QString &message) = 0;
    // {"Cmd","CmdId","Code":0,"Data","Message":null}, logged.
    virtual void sendSupportedEffects(const QJsonObject &data) = 0;
    // The same shape, not logged (the page's own queries), with the
    // settings notice in "Message" when it applies.
    virtual void sendDataReply(const QJsonObject &data) = 0;
    // A reply text made by the handler itself; clears the id only.
    virtual void sendReplyText(const QString &text) = 0;
    // Holds the command; the returned reply answers it and lets the next one in.
    virtual LightingSession::Reply hold() = 0;
    // The sender wants every later change of the lighting state pushed to it.
    virtual void followState() = 0;
};
