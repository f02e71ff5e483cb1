#include "app/ModalBox.h"

#include "app/Desktop.h"

#include <QMessageBox>
#include <QTimer>

int execModalBox(QMessageBox &box)
{
    // Nobody could see the box, let alone close it: say it and go on.
    if (runsWithoutDesktop()) {
        printForUser(box.text());
        return QMessageBox::Ok;
    }
    bool ok = false;
    const int autoCloseMs = qEnvironmentVariableIntValue("KYREX_AUTOCLOSE_BOXES", &ok);
    if (ok && autoCloseMs >= 0)
        QTimer::singleShot(autoCloseMs, &box, [&box] { box.done(QMessageBox::Ok); });
    return box.exec();
}
