#pragma once

// Shared start of the fuzz targets: a Qt application object, the embedded
// resources, and private data and runtime folders, so nothing a target logs or
// writes lands in the user's own folders.

#include "app/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <cstdint>
#include <cstdlib>

inline void startFuzzing(int *argc, char ***argv)
{
    static QCoreApplication *app = nullptr;
    if (app)
        return;
    const QString home = QDir::temp().filePath("kyrex-fuzz-home");
    QDir().mkpath(home + "/run");
    QFile::setPermissions(home + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner);
    qputenv("XDG_DATA_HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", home.toUtf8());
    qputenv("XDG_RUNTIME_DIR", (home + "/run").toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app = new QCoreApplication(*argc, *argv);
    initKyrexResources();
}

// Aborts (so libFuzzer keeps the input) when a property that must hold does not.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);       \
            abort();                                                                               \
        }                                                                                          \
    } while (0)
