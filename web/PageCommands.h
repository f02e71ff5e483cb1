#pragma once

// Extra commands of the program's own configuration page. The dispatcher
// offers every command name it does not know itself; a handler that takes it
// replies through the server and returns true. Returning false leaves the
// command unanswered, as for any unknown name.

#include <QJsonObject>
#include <QString>

class CommandContext;

bool handlePageCommand(CommandContext &context, const QString &cmd, const QJsonObject &command);
