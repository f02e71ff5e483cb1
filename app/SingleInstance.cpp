// Placeholder: the foundation work fills this in.
#include "app/SingleInstance.h"

bool checkSingleInstance(const QString &, QLocalServer *&server)
{
    server = nullptr;
    return true;
}
void refuseSecondInstance() {}
