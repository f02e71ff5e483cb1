#include "web/PageCommands.h"

// No page commands yet.
bool handlePageCommand(WebSocketServer &, const QString &, const QJsonObject &)
{
    return false;
}
