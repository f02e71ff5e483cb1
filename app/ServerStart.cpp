#include "app/ServerStart.h"

#include "app/NoticeDialog.h"
#include "app/Translations.h"

#include <QCoreApplication>
#include <QTimer>

// How long a failed start leaves its notice on screen before the process ends.
static constexpr int kFailedStartExitDelayMs = 2500;

void announceServerStart(quint16 port, bool listening)
{
    NoticeDialog::showNotice(startNoticeText(port, listening));
    if (!listening)
        QTimer::singleShot(kFailedStartExitDelayMs, qApp, [] { QCoreApplication::exit(0); });
}
