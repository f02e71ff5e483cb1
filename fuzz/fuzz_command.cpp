// The page's command text, as the dispatcher reads it: parse, the reply that
// answers it, and the ChangeDevice fields that are checked and stored.
#include "FuzzSupport.h"

#include "base/Settings.h"
#include "lighting/LightingSession.h"
#include "web/CommandReplies.h"

#include <QJsonDocument>

// Libfuzzer calls this once before the first input, so the private folders and application object
// exist when parsing starts. Each input then goes through the parser, and only accepted commands
// reach the field readers and the other reply builders.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    startFuzzing(argc, argv);
    return 0;
}

// An array such as [1] parses without error but still fails here, since isObject() is also
// required.
static bool isJsonObject(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    return error.error == QJsonParseError::NoError && doc.isObject();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const ParsedCommand parsed = parseCommand(text);
    FUZZ_CHECK(parsed.errorCode == 0 || parsed.errorCode == 10);
    FUZZ_CHECK(parsed.errorCode != 0 || !parsed.name.isEmpty());
    // Checked before the early return, so replies to rejected commands are covered too.
    FUZZ_CHECK(isJsonObject(standardReply(parsed.name, parsed.cmdId, parsed.errorCode,
                                          parsed.errorMessage)));
    if (parsed.errorCode != 0)
        return 0;

    const QJsonObject fields = parsed.object.value("Data").toObject();
    // Results are dropped; "0x1F" gives 31, while "10000" exceeds 0xFFFF and gives 0.
    readHexId(fields.value("Vid"));
    readHexId(fields.value("Pid"));
    const QJsonObject stored = storedDeviceRequest(parsed.object);
    for (const QJsonValue &value : stored.value("Data").toObject())
        FUZZ_CHECK(value.isString() && value.toString().size() <= 64);
    FUZZ_CHECK(isJsonObject(compactJson(stored)));
    FUZZ_CHECK(isJsonObject(supportedEffectsReply(parsed.name, parsed.cmdId, fields)));
    const QJsonObject state = effectStateData(readInt(fields.value("Mode")), AudioParams(), 0);
    FUZZ_CHECK(isJsonObject(effectStateReply(parsed.cmdId, state)));
    return 0;
}
