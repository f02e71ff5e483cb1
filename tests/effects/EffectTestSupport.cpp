/*
 * Builds what the effect tests run on and reads back what they produce. Records get a connection
 * that stores reports instead of sending them, and a keyboard in use points the data folder at a
 * temporary directory. An upload log hands the effect a sink and later returns copies of the
 * collected frames. The remaining helpers pick colours and lit keys out of those frames.
 */
#include "EffectTestSupport.h"

#include "base/Settings.h"
#include "device/HotplugMonitor.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <algorithm>

// Stores its own copy of the bytes, as the caller may reuse the buffer, and reports full success.
// The lock covers appends from another thread.
int RecordingConnection::write(const uint8_t *data, size_t length)
{
    std::lock_guard<std::mutex> locker(lock);
    outputs.append(QByteArray(reinterpret_cast<const char *>(data), int(length)));
    return int(length);
}

int RecordingConnection::setFeature(const uint8_t *data, size_t length)
{
    std::lock_guard<std::mutex> locker(lock);
    features.append(QByteArray(reinterpret_cast<const char *>(data), int(length)));
    return int(length);
}

// The parameters run feature, input, output, whereas the connection's lengths run input, output,
// feature. The record repeats the same values, so both must be changed together.
static KeyboardRecordPtr makeRecord(uint8_t connection, uint16_t feature, uint16_t input,
                               uint16_t output)
{
    auto record = std::make_shared<KeyboardRecord>();
    auto connectionObject = std::make_unique<RecordingConnection>();
    connectionObject->lengths = {input, output, feature};
    record->handle = std::move(connectionObject);
    record->connection = connection;
    record->featureReportLength = feature;
    record->inputReportLength = input;
    record->outputReportLength = output;
    record->reportId = 6;
    record->code = "0f00000000e7";
    return record;
}

KeyboardRecordPtr makeCableRecord()
{
    return makeRecord(1, 520, 65, 65);
}
KeyboardRecordPtr makeWirelessRecord()
{
    // A feature length of 0 is what sets this record apart from the cabled one, besides the
    // connection number.
    return makeRecord(2, 0, 20, 20);
}

KeyboardInUse::KeyboardInUse(const QString &code)
    : hid(std::make_unique<KeyboardAccess>(nullptr, nullptr))
{
    // The variable must be set before dataDir() is asked for, so that the folder is created inside
    // the temporary home.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QDir().mkpath(dataDir());
    if (code.isEmpty())
        return;
    KeyboardRecordPtr record = makeCableRecord();
    setDeviceCode(record.get(), code);
    hid->setCurrentDevice(record);
}

// Members go in reverse order of declaration, so the keyboard object is gone before its temporary
// folder is removed.
KeyboardInUse::~KeyboardInUse() = default;

struct UploadLog::Sink : FrameSink {
    void frameReady(const uint8_t *frame, int size) override
    {
        std::lock_guard<std::mutex> locker(lock);
        received.append(QByteArray(reinterpret_cast<const char *>(frame), size));
    }
    std::mutex lock;
    QList<QByteArray> received;
};

UploadLog::UploadLog(Effect *effect) : sink(std::make_shared<Sink>())
{
    // The effect shares ownership of the sink, so a frame that arrives after the log is gone still
    // has somewhere to go.
    effect->setFrameSink(sink);
}

QList<QByteArray> UploadLog::frames() const
{
    std::lock_guard<std::mutex> locker(sink->lock);
    return sink->received;
}

int UploadLog::count() const
{
    std::lock_guard<std::mutex> locker(sink->lock);
    return sink->received.size();
}

QByteArray keyAt(const QByteArray &frame, int offset)
{
    return frame.mid(offset, 3);
}

QByteArray rgb(uint8_t r, uint8_t g, uint8_t b)
{
    // Built byte by byte so that zero components are kept; a C string would end at the first one.
    return QByteArray(1, char(r)) + char(g) + char(b);
}

void installUserLayout(const QString &code, const QByteArray &text)
{
    QDir().mkpath(userLayoutDir());
    QFile file(userLayoutDir() + "/" + code + ".ini");
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
}

QList<int> litKeys(const QByteArray &frame)
{
    QList<int> offsets;
    // Covers offsets 8 to 515 in steps of three, 170 slots. The size check also lets a short
    // upload such as "clear" pass, giving an empty list.
    for (int o = 8; o + 2 < frame.size() && o <= 515; o += 3)
        if (frame[o] || frame[o + 1] || frame[o + 2])
            offsets.append(o);
    return offsets;
}

// litKeys returns ascending offsets, so lists written ring by ring need sorting before a
// comparison: 29, 44, 14 becomes 14, 29, 44.
QList<int> sortedOffsets(QList<int> offsets)
{
    std::sort(offsets.begin(), offsets.end());
    return offsets;
}

QByteArray wheelRgb(int index)
{
    const uint32_t c = Effect::wheelColour(index);
    // The colour is packed with red in bits 16 to 23: 0xC86400 gives 200, 100, 0.
    return rgb(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
}
