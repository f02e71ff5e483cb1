#pragma once

// Registers the program's URL scheme for the current user and records a URL
// given on the command line.

#include <QObject>
#include <QString>
#include <QUrl>

class QUrlSchemeHandler : public QObject
{
    Q_OBJECT
public:
    explicit QUrlSchemeHandler(QObject *parent = nullptr);
    bool registerUrlScheme(const QString &scheme, const QString &name);

signals:
    void urlReceived(const QUrl &url);
};
