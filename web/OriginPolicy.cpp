/*
 * Judges an origin by reducing it to one spelling, then trying the fixed rules before the caller's
 * list. configuredOrigins supplies such a list with its entries untrimmed, because the comparison
 * normalises both sides.
 */
#include "web/OriginPolicy.h"

#include "base/Settings.h"

#include <QSettings>
#include <QUrl>

namespace {

QString normalised(const QString &origin)
{
    QString o = origin.trimmed().toLower();
    while (o.endsWith('/'))
        o.chop(1);
    return o;
}

bool isLocalOrigin(const QString &origin)
{
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https"))
        return false;
    // An origin is scheme, host and port only.
    if (!url.userInfo().isEmpty() || (!url.path().isEmpty() && url.path() != "/") ||
        url.hasQuery() || url.hasFragment())
        return false;
    // The whole host must match, so "localhost.example.com" fails.
    const QString host = url.host();
    return host == "localhost" || host == "127.0.0.1";
}

} // namespace

bool isOriginAllowed(const QString &origin, const QStringList &extraOrigins)
{
    if (origin.isEmpty())
        return true;
    const QString o = normalised(origin);
    // Tested before the list, so even a listed "null" stays refused.
    if (o == "null")
        return false;
    if (isLocalOrigin(o))
        return true;
    // Blank entries are skipped, since they would match an origin such as "/" that normalises to
    // nothing.
    for (const QString &extra : extraOrigins)
        if (!extra.trimmed().isEmpty() && normalised(extra) == o)
            return true;
    return false;
}

QStringList configuredOrigins()
{
    auto settings = openDataSettings();
    if (!settings || !settings->contains("WebSocket/AllowedOrigins"))
        return {};
    // The INI reader hands an unquoted value with commas back as a list.
    const QVariant v = settings->value("WebSocket/AllowedOrigins");
    // Joining restores the commas, so both forms split alike below.
    const QString text =
        v.type() == QVariant::StringList ? v.toStringList().join(",") : v.toString();
    return text.split(',', Qt::SkipEmptyParts);
}
