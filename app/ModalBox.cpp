#include "app/ModalBox.h"

#include <QMessageBox>
#include <QTimer>

int execModalBox(QMessageBox &box)
{
    bool ok = false;
    const int autoCloseMs = qEnvironmentVariableIntValue("KYREX_AUTOCLOSE_BOXES", &ok);
    if (ok && autoCloseMs >= 0)
        QTimer::singleShot(autoCloseMs, &box, [&box] { box.done(QMessageBox::Ok); });
    return box.exec();
}
