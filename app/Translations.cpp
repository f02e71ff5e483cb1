/*
 * Switches the application between its Chinese source texts and the embedded English translation,
 * and builds the start-up notice from whichever is active.
 */
#include "app/Translations.h"

#include "base/AppInfo.h"

#include <QCoreApplication>
#include <QTranslator>

bool installTranslations(const QLocale &locale)
{
    // Keeps the installed translator between calls, so a repeated call first removes the old one
    // instead of stacking a second.
    static QTranslator *english = nullptr;
    if (english) {
        QCoreApplication::removeTranslator(english);
        delete english;
        english = nullptr;
    }
    if (locale.language() == QLocale::Chinese)
        return false;
    auto *translator = new QTranslator;
    // Without the translation file the Chinese texts stay in use.
    if (!translator->load(QStringLiteral(":/i18n/kyrex_en.qm"))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    english = translator;
    return true;
}

QString pageAddress()
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(AppInfo::kServerPort);
}

QString startNoticeText(quint16 port, bool listening)
{
    const QString outcome =
        listening ? QCoreApplication::translate("Notice", " 插件启动成功 服务端口:%1 已打开")
                  : QCoreApplication::translate("Notice",
                                                " 启动端口:%1建立失败! 被其他应用占用,无法启动");
    // The port goes in after translation, because the lookup needs the unchanged source text with
    // its %1.
    QString text = outcome.arg(port);
    if (listening)
        text += '\n' + QCoreApplication::translate("Notice", "配置页面: %1").arg(pageAddress());
    return text;
}
