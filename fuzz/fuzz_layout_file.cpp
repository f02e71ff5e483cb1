// A key layout file, read the way the effects and the page commands read one:
// the generic readers first, then every effect loading its groups from it as
// the user's layout of the keyboard in use.
#include "FuzzSupport.h"

#include "base/Settings.h"
#include "device/KeyboardAccess.h"
#include "device/HotplugMonitor.h"
#include "effects/LayoutFile.h"
#include "effects/Effect.h"

#include <QDir>
#include <QFile>
#include <QSettings>

namespace {

const quint16 kEffectTypes[] = {168, 169, 170, 171, 172, 173, 174, 175, 428};

KeyboardAccess &keyboards()
{
    static KeyboardAccess *hid = new KeyboardAccess(nullptr, nullptr);
    return *hid;
}

// The keyboard in use gets a fresh code each time: the INI reader caches files
// by name, so a rewritten file of the same name might be read from memory.
QString useFreshKeyboard()
{
    static quint64 serial = 0;
    const QString code = QString("%1").arg(++serial, 12, 16, QChar('0'));
    auto record = std::make_shared<KeyboardRecord>();
    record->connection = 1;
    record->featureReportLength = kFrameSize;
    setDeviceCode(record.get(), code);
    keyboards().setCurrentDevice(record);
    return code;
}

void readGenerically(const QString &path)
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

// Each effect loads its groups (createEffect runs initLayout) and is disposed
// of again, which releases them.
void loadEveryEffect()
{
    for (quint16 type : kEffectTypes) {
        const std::shared_ptr<Effect> effect = createEffect(type);
        FUZZ_CHECK(effect);
        FUZZ_CHECK(effect->layoutSections.size() <= kMaxLayoutGroups);
        for (const LayoutSection &section : effect->layoutSections)
            FUZZ_CHECK(section.size() <= kMaxLayoutGroups);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    startFuzzing(argc, argv);
    QDir().mkpath(userLayoutDir());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString code = useFreshKeyboard();
    const QString path = userLayoutDir() + "/" + code + ".ini";
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    FUZZ_CHECK(layoutPath(code) == path);
    readGenerically(path);
    loadEveryEffect();
    keyboards().setCurrentDevice(nullptr);
    QFile::remove(path);
    return 0;
}
