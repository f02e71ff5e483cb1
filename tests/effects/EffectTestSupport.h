#pragma once

// Shared pieces of the effect and draw-thread tests: keyboard records with a
// recording connection, a private data folder that names the keyboard in use,
// and a receiver for the frame uploads.

#include "device/KeyboardAccess.h"
#include "device/HidBackend.h"
#include "device/KeyboardRecord.h"
#include "effects/Effect.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTemporaryDir>
#include <memory>
#include <mutex>

// Keeps every report written to it.
class RecordingConnection : public HidConnection
{
public:
    HidReportLengths reportLengths() override { return lengths; }
    std::string productName() override { return "test keyboard"; }
    int write(const uint8_t *data, size_t length) override;
    int read(uint8_t *, size_t, int) override { return 0; }
    int setFeature(const uint8_t *data, size_t length) override;
    int getFeature(uint8_t *, size_t) override { return -1; }
    std::string lastError() override { return {}; }

    HidReportLengths lengths;
    std::mutex lock;
    QList<QByteArray> outputs;
    QList<QByteArray> features;
};

// A cabled keyboard (520-byte feature reports) and one behind the wireless
// receiver (20-byte reports).
KeyboardRecordPtr makeCableRecord();
KeyboardRecordPtr makeWirelessRecord();

// A keyboard object whose open keyboard has the device code (none open when
// empty), and a private data folder, for as long as it lives.
class KeyboardInUse
{
public:
    explicit KeyboardInUse(const QString &code);
    ~KeyboardInUse();

private:
    QTemporaryDir home;
    std::unique_ptr<KeyboardAccess> hid;
};

// Collects every frame an effect hands to its frame sink, as the page's
// upload hand-off gets them (before any upload limit).
class UploadLog
{
public:
    explicit UploadLog(Effect *effect);
    QList<QByteArray> frames() const;
    int count() const;

private:
    struct Sink; // shared with the effect, which may outlive the log
    std::shared_ptr<Sink> sink;
};

// Red, green and blue at a key offset.
QByteArray keyAt(const QByteArray &frame, int offset);
QByteArray rgb(uint8_t r, uint8_t g, uint8_t b);

// Writes a layout file of the user's into the data folder of the current
// XDG_DATA_HOME (a KeyboardInUse sets one); the text is written as given.
void installUserLayout(const QString &code, const QByteArray &text);

// Offsets of the keys with any colour in a frame (slots 0-169).
QList<int> litKeys(const QByteArray &frame);
QList<int> sortedOffsets(QList<int> offsets);
// Red, green and blue of palette wheel entry `index`.
QByteArray wheelRgb(int index);
