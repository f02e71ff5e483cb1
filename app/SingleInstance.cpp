#include "app/SingleInstance.h"

#include "app/ModalBox.h"
#include "app/SchemeRegistration.h"
#include "base/AppInfo.h"
#include "base/Settings.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QThread>

// The runtime folder is the user's own, so the socket needs no access
// options; those would make Qt build the socket aside and rename it over the
// name, and such a listen never fails on a name that is taken. Null when it
// does not listen; *taken tells whether the name was in use.
static QLocalServer *listenOn(const QString &address, bool *taken, QString *error)
{
    auto *server = new QLocalServer;
    server->setSocketOptions(QLocalServer::NoOptions);
    if (server->listen(address))
        return server;
    *taken = server->serverError() == QAbstractSocket::AddressInUseError;
    *error = server->errorString();
    delete server;
    return nullptr;
}

// A copy that has just bound the name refuses connections until it listens a
// moment later; a socket left behind by a killed copy refuses them for good.
// So a name counts as stale only when it refuses a few times in a row.
static bool answers(const QString &address)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0)
            QThread::msleep(50);
        QLocalSocket probe;
        probe.connectToServer(address, QIODevice::ReadWrite);
        const bool connected = probe.waitForConnected(500);
        probe.abort();
        if (connected)
            return true;
    }
    return false;
}

bool checkSingleInstance(const QString &lockName, QLocalServer *&server, QString *trouble)
{
    const QString address = localServerAddress(lockName);
    // Listening first makes the name itself the lock: of two copies starting
    // together, one binds and the other finds the name taken.
    bool taken = false;
    QString error;
    server = listenOn(address, &taken, &error);
    if (!server && taken && !answers(address)) {
        // Left behind by a copy that was killed: take it over.
        QLocalServer::removeServer(address);
        server = listenOn(address, &taken, &error);
    }
    if (!server && !taken && trouble) {
        // A bare name is made in the temporary folder.
        const QString where =
            QDir::isAbsolutePath(address) ? address : QDir::tempPath() + "/" + address;
        *trouble = QString("the instance lock %1 cannot be made (%2)").arg(where, error);
    }
    return server != nullptr;
}

void refuseWithoutLock(const QString &trouble)
{
    const QString message =
        QString("%1 cannot start: %2. Check that the runtime folder (XDG_RUNTIME_DIR) or the "
                "temporary folder (TMPDIR) can be made and written.")
            .arg(AppInfo::kAppName, trouble);
    writeLog(message);
    QMessageBox box(QMessageBox::Warning, AppInfo::kAppName, message, QMessageBox::Ok);
    execModalBox(box);
}

void refuseSecondInstance()
{
    const QString message = QString("进程 %1.exe 已运行 不支持多开进程").arg(AppInfo::kAppName);
    writeLog(message);
    QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), message, QMessageBox::Ok);
    execModalBox(box);
}
