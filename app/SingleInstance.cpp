#include "app/SingleInstance.h"

#include "app/AppInfo.h"
#include "app/ModalBox.h"
#include "app/SchemeRegistration.h"
#include "app/Settings.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>

bool checkSingleInstance(const QString &lockName, QLocalServer *&server)
{
    const QString address = localServerAddress(lockName);
    QLocalSocket probe;
    probe.connectToServer(address, QIODevice::ReadWrite);
    if (probe.waitForConnected(500)) {
        probe.close();
        server = nullptr;
        return false;
    }
    QLocalServer::removeServer(address);
    server = new QLocalServer;
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (server->listen(address))
        return true;
    delete server;
    server = nullptr;
    return false;
}

void refuseSecondInstance()
{
    const QString message = QString("进程 %1.exe 已运行 不支持多开进程").arg(AppInfo::kAppName);
    writeLog(message);
    QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), message, QMessageBox::Ok);
    execModalBox(box);
}
