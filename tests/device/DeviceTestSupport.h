#pragma once

// Shared pieces of the keyboard-access tests: simulated keyboards with their
// report log in a private folder, and a scripted connection for the checks of
// the device layer itself.

#include "device/HidBackend.h"
#include "device/KeyboardRecord.h"
#include "device/hid_sim.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <memory>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline QString hexOf(const Bytes &bytes)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size())).toHex());
}

// A report: the given leading bytes, zeros up to length.
inline Bytes report(std::initializer_list<uint8_t> head, size_t length)
{
    Bytes bytes(head);
    bytes.resize(length, 0);
    return bytes;
}

// Simulated keyboards logging to a file of their own; the log folder also
// holds the program's data folder (Log.txt) for the length of a test.
class SimRig
{
public:
    explicit SimRig(std::vector<SimKeyboardSpec> keyboards)
    {
        qputenv("XDG_DATA_HOME", m_dir.path().toLocal8Bit());
        logPath = m_dir.filePath("reports.log");
        sim = std::make_shared<SimHidBackend>(std::move(keyboards), logPath);
    }
    ~SimRig() { qunsetenv("XDG_DATA_HOME"); }

    // The log lines: "<code> <kind> <hex>".
    QStringList logLines() const
    {
        QFile file(logPath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // Interface `index` of the first keyboard with this code, opened.
    KeyboardRecordPtr open(const QString &code, int index)
    {
        for (const HidInterfaceInfo &info : sim->enumerate(0, 0)) {
            const auto &specs = sim->keyboards();
            const size_t k = std::stoul(info.path.substr(4));
            if (specs[k].code == code && info.path.back() == char('0' + index))
                return openPath(*sim, info);
        }
        return nullptr;
    }

    QString dataPath() const { return m_dir.path(); }

    std::shared_ptr<SimHidBackend> sim;
    QString logPath;

private:
    QTemporaryDir m_dir;
};

inline SimKeyboardSpec cableKeyboard(const QString &code, uint16_t pid = 0x9001)
{
    SimKeyboardSpec spec;
    spec.code = code;
    spec.vid = 0x1a2c;
    spec.pid = pid;
    return spec;
}

inline SimKeyboardSpec wirelessReceiver(const QString &code, uint16_t pid = 0x9002)
{
    SimKeyboardSpec spec = cableKeyboard(code, pid);
    spec.wireless = true;
    return spec;
}

// A connection that plays back scripted reads and keeps what is written.
class ScriptedConnection : public HidConnection
{
public:
    struct Script {
        HidReportLengths lengths{65, 65, 0};
        std::deque<Bytes> reads; // an empty entry is a time-out
        int failWith = 0;        // every call fails when set
        std::string error = "Input/output error\nsecond line";
        std::vector<Bytes> written;
        std::vector<Bytes> features;
    };
    explicit ScriptedConnection(std::shared_ptr<Script> script) : m_script(std::move(script)) {}

    HidReportLengths reportLengths() override { return m_script->lengths; }
    std::string productName() override { return "Scripted"; }
    int write(const uint8_t *data, size_t length) override
    {
        if (m_script->failWith)
            return -1;
        m_script->written.emplace_back(data, data + length);
        return int(length);
    }
    int read(uint8_t *data, size_t length, int) override
    {
        if (m_script->failWith)
            return -1;
        if (m_script->reads.empty())
            return 0;
        Bytes next = m_script->reads.front();
        m_script->reads.pop_front();
        const size_t count = std::min(length, next.size());
        std::copy(next.begin(), next.begin() + count, data);
        return int(count);
    }
    int setFeature(const uint8_t *data, size_t length) override
    {
        if (m_script->failWith)
            return -1;
        m_script->features.emplace_back(data, data + length);
        return int(length);
    }
    int getFeature(uint8_t *, size_t) override { return -1; }
    std::string lastError() override { return m_script->error; }

private:
    std::shared_ptr<Script> m_script;
};

inline KeyboardRecordPtr scriptedRecord(const std::shared_ptr<ScriptedConnection::Script> &script)
{
    auto record = std::make_shared<KeyboardRecord>();
    record->handle = std::make_unique<ScriptedConnection>(script);
    record->inputReportLength = script->lengths.input;
    record->outputReportLength = script->lengths.output;
    record->featureReportLength = script->lengths.feature;
    record->readBuffer.assign(script->lengths.input, 0);
    return record;
}
