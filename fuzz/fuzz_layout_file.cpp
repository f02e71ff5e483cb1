// A key layout file, read the way the effects and the page commands read one.
#include "FuzzSupport.h"

#include "base/Settings.h"
#include "effects/LayoutFile.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    startFuzzing(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir folder;
    static int serial = 0;
    // A fresh name each time: the INI reader caches files by name.
    const QString path = folder.filePath(QString("layout%1.ini").arg(serial++));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    {
        auto reader = openIniFile(path);
        effectTypes(*reader);
        for (const char *section : {"Key_Columns", "Key_Rows"}) {
            const LayoutSection groups = readSignedSection(*reader, section);
            FUZZ_CHECK(groups.size() <= kMaxLayoutGroups);
        }
        for (const char *section : {"Blooming_passion", "Dazzling_rock"}) {
            const int count = groupCount(*reader, section);
            FUZZ_CHECK(count >= 0 && count <= kMaxLayoutGroups);
            for (int i = 1; i <= count; ++i)
                splitRings(readText(*reader, section, i));
        }
        readInt(*reader, "Clouds_Rise_And_Snow_Fly/Index_numble");
    }
    QFile::remove(path);
    return 0;
}
