// Shared main of every test executable: a Qt application object exists for
// the whole run, so QObject, timers, signals and widgets work in tests.
#include <QApplication>
#include <gtest/gtest.h>

#include "app/Resources.h"

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    initKyrexResources();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
