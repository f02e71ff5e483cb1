#include "DeviceTestSupport.h"

#include "device/KeyboardAccess.h"
#include "device/LightingReports.h"
#include "device/SimHotplugMonitor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSaveFile>
#include <QSignalSpy>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

const QString kFirst = QStringLiteral("0f00000000e7");
const QString kSecond = QStringLiteral("0f00000000e8");
const QString kReceiver = QStringLiteral("0a12345678bc");
constexpr quint16 kVid = 0x1a2c;
constexpr quint16 kCablePid = 0x9001;
constexpr quint16 kReceiverPid = 0x9002;

// KeyboardAccess over simulated keyboards, its replies kept, and (when asked) the
// control file that plugs and unplugs them through the hot-plug monitor.
class ApiRig : public SimRig
{
public:
    explicit ApiRig(std::vector<SimKeyboardSpec> keyboards, const QString &initialControl = {})
        : SimRig(std::move(keyboards))
    {
        std::unique_ptr<HotplugMonitor> monitor;
        if (!initialControl.isNull()) {
            controlPath = logPath + ".control";
            writeControl(initialControl);
            monitor = std::make_unique<SimHotplugMonitor>(sim, controlPath);
        }
        api = std::make_unique<KeyboardAccess>(sim, std::move(monitor));
        api->setReplyFunction([this](int code, const QString &text) {
            replies.push_back({code, text});
        });
    }

    void writeControl(const QString &text)
    {
        QSaveFile file(controlPath);
        file.open(QIODevice::WriteOnly);
        file.write(text.toUtf8());
        file.commit();
    }

    // Replaces the control file and waits until the monitor has applied it.
    void plug(const QString &text)
    {
        const SimPresence wanted = parseSimControl(text, sim->keyboards());
        writeControl(text);
        QElapsedTimer timer;
        timer.start();
        while (sim->presence() != wanted && timer.elapsed() < 5000) {
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
        ASSERT_EQ(sim->presence(), wanted) << "the control file was not applied";
        QCoreApplication::processEvents();
    }

    QString controlPath;
    std::unique_ptr<KeyboardAccess> api;
    std::vector<std::pair<int, QString>> replies;
};

using Reply = std::pair<int, QString>;

TEST(HidApi, InitializationSelectsTheKeyboardWithTheWantedCode)
{
    ApiRig rig({cableKeyboard(kFirst), cableKeyboard(kSecond)});
    ASSERT_TRUE(rig.api->openKeyboard(kSecond, kVid, kCablePid, true));
    KeyboardRecordPtr current = rig.api->currentDevice();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->code, kSecond.toLatin1());
    EXPECT_EQ(current->connection, 1);
    EXPECT_EQ(current->reportId, 6);
    EXPECT_FALSE(isWireless(current.get()));
    EXPECT_TRUE(rig.replies.empty());
    // Both keyboards were asked for their code.
    EXPECT_EQ(rig.sim->reports(kFirst).size(), 1u);
    EXPECT_EQ(rig.sim->reports(kSecond).size(), 1u);
}

TEST(HidApi, InitializationFailuresReplyWithCodeNine)
{
    struct Case {
        const char *name;
        QString findCode;
        quint16 pid;
        bool isCable;
    } cases[] = {
        {"code of no keyboard", "0f00000000ff", kCablePid, true},
        {"upper-case code", kFirst.toUpper(), kCablePid, true},
        {"no interface of that product", kFirst, 0x7777, true},
        {"no receiver among cabled keyboards", kFirst, kCablePid, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ApiRig rig({cableKeyboard(kFirst)});
        rig.api->setCurrentDevice(std::make_shared<KeyboardRecord>());
        EXPECT_FALSE(rig.api->openKeyboard(c.findCode, kVid, c.pid, c.isCable));
        EXPECT_FALSE(rig.api->currentDevice());
        EXPECT_EQ(rig.replies, (std::vector<Reply>{{9, ""}}));
    }
}

TEST(HidApi, OpenDeviceMatchesTheCodeInAnyLetterCase)
{
    ApiRig rig({cableKeyboard(kFirst), cableKeyboard(kSecond)});
    KeyboardRecordPtr record = rig.api->openDevice(kSecond.toUpper(), kVid, kCablePid, 9, true);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->code, kSecond.toLatin1()); // as the keyboard told it
    EXPECT_EQ(record->reportId, 6); // a "0f" model
    EXPECT_EQ(record->extraDelay, 0);
    EXPECT_FALSE(rig.api->openDevice("0f00000000ff", kVid, kCablePid, 9, true));

    // A keyboard that does not answer is never the one asked for.
    SimKeyboardSpec silent = cableKeyboard(kFirst);
    silent.answers = false;
    ApiRig quiet({silent});
    EXPECT_FALSE(quiet.api->openDevice("", kVid, kCablePid, 9, true));
}

TEST(HidApi, TwoLightingInterfacesOfOneKeyboardKeepTheFirst)
{
    SimKeyboardSpec spec = cableKeyboard(kFirst);
    spec.lightingOnBothInterfaces = true;
    ApiRig rig({spec});
    ASSERT_TRUE(rig.api->openKeyboard(kFirst, kVid, kCablePid, true));
    const auto reports = rig.sim->reports(kFirst);
    ASSERT_EQ(reports.size(), 1u); // one code request: the second interface was let go
    EXPECT_EQ(reports[0].interfaceIndex, 0);
    Bytes frame(kFrameSize, 0);
    writeFrameReports(rig.api->currentDevice().get(), frame.data(), false);
    EXPECT_EQ(rig.sim->reports(kFirst).back().interfaceIndex, 0);
}

TEST(HidApi, WirelessReceiverSelection)
{
    ApiRig rig({cableKeyboard(kFirst), wirelessReceiver(kReceiver)});
    ASSERT_TRUE(rig.api->openKeyboard(kReceiver, kVid, 0, false));
    KeyboardRecordPtr current = rig.api->currentDevice();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->connection, 2);
    EXPECT_TRUE(isWireless(current.get()));
    EXPECT_EQ(current->code, kReceiver.toLatin1());

    // Opening a receiver takes its 20-byte interface without asking it anything.
    const size_t before = rig.sim->reports(kReceiver).size();
    KeyboardRecordPtr opened = rig.api->openDevice("0A12345678BC", kVid, kReceiverPid, 9, false);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->code, "0A12345678BC");
    EXPECT_EQ(rig.sim->reports(kReceiver).size(), before);
}

TEST(HidApi, UnplugAndPlugThroughTheMonitor)
{
    SimKeyboardSpec other = cableKeyboard(kSecond, 0x9005);
    ApiRig rig({cableKeyboard(kFirst), other}, kFirst + "\n");
    QSignalSpy out(rig.api.get(), &KeyboardAccess::keyboardRemoved);
    QSignalSpy in(rig.api.get(), &KeyboardAccess::keyboardArrived);
    ASSERT_TRUE(rig.api->openKeyboard(kFirst, kVid, kCablePid, true));
    const KeyboardRecordPtr first = rig.api->currentDevice();

    rig.plug(kFirst + " 1\n"); // one interface goes, the lighting one stays
    EXPECT_EQ(out.count(), 0);
    EXPECT_EQ(rig.api->currentDevice(), first);

    rig.plug("# nothing plugged\n");
    EXPECT_EQ(out.count(), 1);
    EXPECT_FALSE(rig.api->currentDevice());

    rig.plug(kFirst + "\n");
    EXPECT_EQ(in.count(), 1);
    KeyboardRecordPtr back = rig.api->currentDevice();
    ASSERT_TRUE(back);
    EXPECT_NE(back, first);
    EXPECT_EQ(back->code, kFirst.toLatin1());

    // Another model arriving, or ours while it is still current, changes nothing.
    rig.plug(kFirst + "\n" + kSecond + "\n");
    rig.plug(kFirst + " 1\n" + kSecond + "\n");
    rig.plug(kFirst + "\n" + kSecond + "\n");
    EXPECT_EQ(in.count(), 1);
    EXPECT_EQ(out.count(), 1);
    EXPECT_EQ(rig.api->currentDevice(), back);

    // Once the page let the keyboard go, its coming and going is not reported.
    rig.api->clearCurrentDevice();
    rig.plug(kSecond + "\n");
    rig.plug(kFirst + "\n" + kSecond + "\n");
    EXPECT_EQ(in.count(), 1);
    EXPECT_EQ(out.count(), 1);
    EXPECT_FALSE(rig.api->currentDevice());
}

// The lighting interface of the keyboard in use goes and comes back while its
// boot keyboard interface stays (the keyboard's own reset re-enumerates it):
// the dead record is let go of while it is away and a new one opened on its
// return, also when the monitor reports the removal only after the return.
TEST(HidApi, LightingInterfaceComingBackIsOpenedAgain)
{
    ApiRig rig({cableKeyboard(kFirst)}, kFirst + "\n");
    QSignalSpy out(rig.api.get(), &KeyboardAccess::keyboardRemoved);
    QSignalSpy in(rig.api.get(), &KeyboardAccess::keyboardArrived);
    ASSERT_TRUE(rig.api->openKeyboard(kFirst, kVid, kCablePid, true));
    const uint8_t frame[kFrameSize] = {6};
    const auto writable = [&] {
        const KeyboardRecordPtr current = rig.api->currentDevice();
        return current && setFeature(current.get(), frame, kFrameSize) == kFrameSize;
    };
    ASSERT_TRUE(writable());

    rig.plug(kFirst + " 0\n");
    EXPECT_EQ(out.count(), 1);
    EXPECT_FALSE(rig.api->currentDevice());
    rig.plug(kFirst + "\n");
    EXPECT_EQ(in.count(), 1);
    EXPECT_TRUE(writable());

    // Each return is an identification exchange with the keyboard: a few
    // rounds of every order, not a storm (the black-box test has that).
    for (int i = 0; i < 12; ++i) {
        rig.sim->setInterfacePlugged(kFirst, 1, false);
        const bool lateRemoval = i % 2 == 0;
        if (!lateRemoval)
            rig.api->onDeviceChange(false, kVid, kCablePid);
        rig.sim->setInterfacePlugged(kFirst, 1, true);
        if (lateRemoval)
            rig.api->onDeviceChange(false, kVid, kCablePid);
        rig.api->onDeviceChange(true, kVid, kCablePid);
        ASSERT_TRUE(writable()) << "after change " << i;
    }
    EXPECT_EQ(out.count(), in.count());
}

// The frame report ID and pacing follow the model on every open: the first
// one, the re-open after a replug and a later switch to another keyboard.
TEST(HidApi, EveryOpenTakesReportIdAndPacingFromTheCode)
{
    struct Case {
        QString code;
        uint8_t reportId;
        int8_t extraDelay;
    };
    for (const Case &c : {Case{"0a0000011087", 9, 15}, Case{"0f0000011098", 6, 0},
                          Case{"0A0000011104", 9, 15}}) {
        SCOPED_TRACE(c.code.toStdString());
        const QString code = c.code.toLower();
        ApiRig rig({cableKeyboard(code), cableKeyboard(kSecond, 0x9005)}, code + "\n");
        auto expectPacing = [&](const KeyboardRecordPtr &record) {
            ASSERT_TRUE(record);
            EXPECT_EQ(record->reportId, c.reportId);
            EXPECT_EQ(record->extraDelay, c.extraDelay);
        };
        ASSERT_TRUE(rig.api->openKeyboard(code, kVid, kCablePid, true));
        expectPacing(rig.api->currentDevice());

        rig.plug("");
        rig.plug(code + "\n");
        expectPacing(rig.api->currentDevice());

        expectPacing(rig.api->openDevice(c.code, kVid, kCablePid, 9, true));
    }
}

TEST(HidApi, WirelessReceiverComesBack)
{
    ApiRig rig({wirelessReceiver(kReceiver)}, kReceiver + "\n");
    QSignalSpy out(rig.api.get(), &KeyboardAccess::keyboardRemoved);
    QSignalSpy in(rig.api.get(), &KeyboardAccess::keyboardArrived);
    ASSERT_TRUE(rig.api->openKeyboard(kReceiver, kVid, kReceiverPid, false));
    rig.plug("");
    rig.plug(kReceiver + "\n");
    EXPECT_EQ(out.count(), 1);
    EXPECT_EQ(in.count(), 1);
    KeyboardRecordPtr back = rig.api->currentDevice();
    ASSERT_TRUE(back);
    EXPECT_TRUE(isWireless(back.get()));
    EXPECT_EQ(back->code, kReceiver.toLatin1());
}

TEST(HidApi, KeyboardsUsedBefore)
{
    ApiRig rig({cableKeyboard(kFirst), cableKeyboard(kSecond)});
    KeyboardRecordPtr first = rig.api->openDevice(kFirst, kVid, kCablePid, 9, true);
    KeyboardRecordPtr second = rig.api->openDevice(kSecond, kVid, kCablePid, 9, true);
    ASSERT_TRUE(first && second);
    rig.api->setCurrentDevice(first);
    rig.api->rememberDevice(first);
    rig.api->rememberDevice(second);

    EXPECT_FALSE(rig.api->findOpenDevice(kSecond.toUpper())); // exact match only...
    EXPECT_FALSE(rig.api->findOpenDevice(kSecond));           // ...and the miss let them go

    rig.api->rememberDevice(first);
    rig.api->rememberDevice(second);
    EXPECT_EQ(rig.api->findOpenDevice(kSecond), second);
    EXPECT_EQ(rig.api->findOpenDevice(kSecond), second); // the match itself stays
    // The current keyboard was let go from the list, not closed.
    const uint8_t request[] = {9, 0x82, 0x01, 0x00, 0x01, 0x00, 0x06};
    EXPECT_EQ(first->validMark, KeyboardRecord::kValidMark);
    EXPECT_EQ(writeReport(first.get(), request, sizeof request), 64);

    // A keyboard unplugged while remembered is not handed out again.
    rig.sim->setPlugged(kSecond, false);
    rig.api->onDeviceChange(false, kVid, kCablePid);
    EXPECT_FALSE(rig.api->findOpenDevice(kSecond));
}

// Nodes of one keyboard the user may not open, as hidraw nodes without the
// udev rule: listed with the reason, never opened, logged once per node.
class NoPermission : public HidBackend
{
public:
    NoPermission(std::shared_ptr<SimHidBackend> sim, QString code)
        : m_sim(std::move(sim)), m_code(std::move(code))
    {
    }
    std::vector<HidInterfaceInfo> enumerate(uint16_t vid, uint16_t pid) override
    {
        std::vector<HidInterfaceInfo> list = m_sim->enumerate(vid, pid);
        for (HidInterfaceInfo &info : list) {
            const size_t k = std::stoul(info.path.substr(4));
            if (m_sim->keyboards()[k].code == m_code) {
                info.accessDenied = true;
                info.name = "Locked keyboard";
            }
        }
        return list;
    }
    std::unique_ptr<HidConnection> open(const std::string &path) override
    {
        const size_t k = std::stoul(path.substr(4));
        if (m_sim->keyboards()[k].code == m_code)
            return nullptr; // EACCES
        return m_sim->open(path);
    }

private:
    std::shared_ptr<SimHidBackend> m_sim;
    QString m_code;
};

TEST(HidApi, KeyboardsWithoutPermissionAreListedWithTheReason)
{
    SimRig rig({cableKeyboard(kFirst), cableKeyboard(kSecond, 0x9005)});
    KeyboardAccess api(std::make_shared<NoPermission>(rig.sim, kSecond), nullptr);
    api.setReplyFunction([](int, const QString &) {});
    for (int i = 0; i < 3; ++i) {
        const std::vector<PresentKeyboard> list = api.listKeyboards();
        ASSERT_EQ(list.size(), 2u);
        EXPECT_FALSE(list[0].accessDenied);
        EXPECT_EQ(list[1].pid, 0x9005);
        EXPECT_TRUE(list[1].accessDenied);
        EXPECT_EQ(list[1].name, "Locked keyboard");
    }
    EXPECT_FALSE(api.openKeyboard(kSecond, kVid, 0x9005, true));
    QFile log(rig.dataPath() + "/QZuMusicKyrexPlug/Log.txt");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // Two nodes (the keyboard's two interfaces), one line each.
    EXPECT_EQ(text.count("HID 设备无访问权限 "), kSimInterfaces) << text.toStdString();
    EXPECT_TRUE(text.contains("(1a2c:9005): 需要添加 udev 规则"));
}

// Unplugs a keyboard when the n-th report goes out, as a keyboard yanked out
// in the middle of a frame.
class UnplugMidFrame : public HidBackend
{
public:
    UnplugMidFrame(std::shared_ptr<SimHidBackend> sim, QString code)
        : m_sim(std::move(sim)), m_code(std::move(code))
    {
    }
    std::vector<HidInterfaceInfo> enumerate(uint16_t vid, uint16_t pid) override
    {
        return m_sim->enumerate(vid, pid);
    }
    std::unique_ptr<HidConnection> open(const std::string &path) override
    {
        auto inner = m_sim->open(path);
        return inner ? std::make_unique<Connection>(this, std::move(inner)) : nullptr;
    }
    std::atomic<int> writesLeft{-1}; // -1: never

private:
    class Connection : public HidConnection
    {
    public:
        Connection(UnplugMidFrame *owner, std::unique_ptr<HidConnection> inner)
            : m_owner(owner), m_inner(std::move(inner))
        {
        }
        HidReportLengths reportLengths() override { return m_inner->reportLengths(); }
        std::string productName() override { return m_inner->productName(); }
        int write(const uint8_t *data, size_t length) override
        {
            if (m_owner->writesLeft.load() > 0 && --m_owner->writesLeft == 0)
                m_owner->m_sim->setPlugged(m_owner->m_code, false);
            return m_inner->write(data, length);
        }
        int read(uint8_t *data, size_t length, int timeoutMs) override
        {
            return m_inner->read(data, length, timeoutMs);
        }
        int setFeature(const uint8_t *data, size_t length) override
        {
            return m_inner->setFeature(data, length);
        }
        int getFeature(uint8_t *data, size_t length) override
        {
            return m_inner->getFeature(data, length);
        }
        std::string lastError() override { return m_inner->lastError(); }

    private:
        UnplugMidFrame *m_owner;
        std::unique_ptr<HidConnection> m_inner;
    };

    std::shared_ptr<SimHidBackend> m_sim;
    QString m_code;
};

TEST(HidApi, KeyboardDisappearingMidFrame)
{
    SimRig rig({wirelessReceiver(kReceiver)});
    auto backend = std::make_shared<UnplugMidFrame>(rig.sim, kReceiver);
    KeyboardAccess api(backend, nullptr);
    api.setReplyFunction([](int, const QString &) {});
    QSignalSpy out(&api, &KeyboardAccess::keyboardRemoved);
    ASSERT_TRUE(api.openKeyboard(kReceiver, kVid, kReceiverPid, false));
    const size_t exchangeReports = rig.sim->reports(kReceiver).size();

    Bytes frame(kFrameSize, 0);
    for (int slot = 0; slot < 129; ++slot)
        frame[size_t(8 + 3 * slot)] = uint8_t(slot + 1);
    backend->writesLeft = 4;
    std::weak_ptr<KeyboardRecord> watch = api.currentDevice();
    QString errorSeen;
    // The draw thread holds the record for the length of its frame.
    std::thread draw([record = api.currentDevice(), &frame, &errorSeen] {
        writeFrameReports(record.get(), frame.data(), false);
        errorSeen = record->lastError;
    });
    while (rig.sim->presence()[0][1])
        QThread::msleep(1);
    api.onDeviceChange(false, kVid, kReceiverPid); // as the monitor reports it
    EXPECT_EQ(out.count(), 1);
    EXPECT_FALSE(api.currentDevice());
    draw.join();

    EXPECT_EQ(rig.sim->reports(kReceiver).size(), exchangeReports + 3);
    EXPECT_EQ(errorSeen, "No such device"); // failed at the OS, not on a released record
    EXPECT_TRUE(watch.expired());           // and let go once the frame was done
}

} // namespace
