// Placeholder until the URL scheme lands: nothing is registered.
#include "app/QUrlSchemeHandler.h"

QUrlSchemeHandler::QUrlSchemeHandler(QObject *parent) : QObject(parent) {}
bool QUrlSchemeHandler::registerUrlScheme(const QString &, const QString &) { return true; }
