#pragma once

// The page's commands about the keyboard and the effect: each is read from its
// JSON, handed to the lighting session, and its result sent back as the reply.

#include <QJsonObject>

class CommandContext;

void changeDevice(CommandContext &context, const QJsonObject &command);
void changeEffect(CommandContext &context, const QJsonObject &command);
void changeParam(CommandContext &context, const QJsonObject &command);
void getSupportedEffects(CommandContext &context, const QJsonObject &command);
void getEffectParams(CommandContext &context, const QJsonObject &command);
// {"Cmd":"GetState","Data":{"Follow":true}}: the lighting state now, and
// with Follow every later change pushed as {"Cmd":"State","CmdId":9999,...}.
void getState(CommandContext &context, const QJsonObject &command);

// What runs now, for a page that opens while the keys are lit and for every
// change made elsewhere (the tray, another page, a keyboard coming or going).
QJsonObject lightingState();
