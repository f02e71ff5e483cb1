/*
 * Simulates keyboards in memory behind the HidBackend interface. enumerate() lists the plugged
 * interfaces as paths, open() turns a path into a SimConnection, and what is written there is
 * recorded and, where the keyboard answers, produces a reply that a later read or getFeature picks
 * up. Backend and connections share one State, whose single mutex guards the changing data and
 * whose condition variable wakes blocked reads. Unplugging raises an interface's generation, so
 * connections opened before it stay dead even after the interface returns.
 */
#include "device/hid_sim.h"

#include "device/LightingReports.h"
#include "device/ReportDescriptor.h"
#include "device/SimReportCount.h"

#include <QFile>
#include <QRegularExpression>
#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace {

// Boot keyboard: 8-byte input, 1-byte LED output, no report IDs.
const uint8_t kBootKeyboard[] = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29,
                                 0xE7, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02,
                                 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01, 0x05,
                                 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03,
                                 0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x26, 0xFF, 0x00,
                                 0x05, 0x07, 0x19, 0x00, 0x2A, 0xFF, 0x00, 0x81, 0x00, 0xC0};

// Lighting interface of a cabled keyboard: feature reports 6 and 9 of 519
// data bytes, input and output report 9 of 63 data bytes.
const uint8_t kCableLighting[] = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x85,
    0x06, 0x09, 0x02, 0x96, 0x07, 0x02, 0xB1, 0x02, 0x85, 0x09, 0x09, 0x03, 0x96, 0x07, 0x02,
    0xB1, 0x02, 0x09, 0x04, 0x95, 0x3F, 0x81, 0x02, 0x09, 0x05, 0x95, 0x3F, 0x91, 0x02, 0xC0};

// Vendor interface of a wireless receiver: input and output report 0x13 of 19 data bytes.
const uint8_t kReceiver[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26,
                             0xFF, 0x00, 0x75, 0x08, 0x85, 0x13, 0x09, 0x02, 0x95, 0x13,
                             0x81, 0x02, 0x09, 0x03, 0x95, 0x13, 0x91, 0x02, 0xC0};

// Compared from byte 1 on, after the report ID, so requests with report ID 6 and 9 both match.
// identifyDevice and codeViaFeature send these bytes.
const uint8_t kCodeRequest[] = {0x82, 0x01, 0x00, 0x01, 0x00, 0x06};
// What queryMode sends after its leading 0x09.
const uint8_t kModeQuery[] = {0x82, 0x09, 0x00, 0x01, 0x01, 0x13};
constexpr int kInterfaces = kSimInterfaces;

using Bytes = std::vector<uint8_t>;

// Input reports waiting for one connection. The connection owns the queue and the interface refers
// to it weakly, so closing a connection needs no sign-off.
struct InputQueue {
    std::deque<Bytes> reports;
};

struct SimInterface {
    bool lighting = false;
    bool plugged = true;
    int generation = 0; // bumped on every unplug; older connections are dead
    ReportDescriptorInfo descriptor;
    // Entries of closed connections expire; queueInput skips them and the next open removes them.
    std::vector<std::weak_ptr<InputQueue>> readers;
};

struct SimKeyboard {
    SimKeyboardSpec spec;
    SimInterface interfaces[kInterfaces];
    std::map<uint8_t, Bytes> featureAnswers; // by report ID, for the next get
    std::vector<SimReport> received;
    // Counts calls of read(), including those that time out or fail.
    int reads = 0;
};

// The length test comes first, so memcmp never reads past the data: six bytes at offset 1 need a
// report of at least 7.
bool startsWith(const uint8_t *data, size_t length, size_t offset, const uint8_t *pattern,
                size_t patternLength)
{
    return length >= offset + patternLength &&
           std::memcmp(data + offset, pattern, patternLength) == 0;
}

// Writes at most six bytes, so the target needs room for six: "0a0102030405" becomes 0A 01 02 03
// 04 05. A shorter code leaves the rest of the target as it was.
void putCode(const QString &code, uint8_t *target)
{
    const QByteArray bytes = QByteArray::fromHex(code.toLatin1());
    std::memcpy(target, bytes.constData(), std::min<int>(bytes.size(), 6));
}

QString hexText(const uint8_t *data, size_t length)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(data), int(length)).toHex());
}

} // namespace

// Held by shared_ptr from the backend and from each connection, so a connection that outlives the
// backend still has its data. The member functions take no lock themselves; the mutex must be held
// when they are called.
struct SimHidBackend::State {
    std::mutex mutex;
    std::condition_variable arrived; // a report was queued or an interface went away
    std::vector<SimKeyboard> keyboards;
    std::FILE *log = nullptr;
    std::unique_ptr<SimReportCount> count; // KYREX_SIM_REPORT_COUNT: numbers only
    // In-memory history for tests that read reports(); a running program has
    // no reader for it and would grow by every frame it sends.
    bool keepReceived = true;

    // Both tests are needed. A connection opened at generation 0 finds generation 1 after an
    // unplug, so it stays dead when plugged is true again.
    bool alive(int k, int i, int generation) const
    {
        const SimInterface &iface = keyboards[k].interfaces[i];
        return iface.plugged && iface.generation == generation;
    }

    // Feeds up to three independent sinks: the history in memory, the log file and the counter.
    void record(SimKeyboard &keyboard, int interfaceIndex, const char *kind, const uint8_t *data,
                size_t length)
    {
        if (keepReceived)
            keyboard.received.push_back(
                {QString::fromLatin1(kind), Bytes(data, data + length), interfaceIndex});
        if (log) {
            // One line per report, such as "0a0102030405 output 130501" with the remaining bytes
            // in hex. The flush after it makes the line readable while the program is still
            // running.
            const QByteArray line = keyboard.spec.code.toLatin1() + ' ' + kind + ' ' +
                                    hexText(data, length).toLatin1() + '\n';
            std::fwrite(line.constData(), 1, size_t(line.size()), log);
            std::fflush(log);
        }
        // The kind text selects which bytes isLit looks at, so it has to be exactly "feature" for
        // feature reports.
        if (count)
            count->add(std::strcmp(kind, "feature") == 0, data, length);
    }

    // Each open connection gets its own copy, so one reader does not take a report from another.
    // With no connection open the report is lost.
    void queueInput(SimInterface &iface, const Bytes &report)
    {
        for (auto &weak : iface.readers) {
            if (auto queue = weak.lock())
                queue->reports.push_back(report);
        }
        arrived.notify_all();
    }

    // The keyboard's side of an output report on a lighting interface.
    void answerOutput(SimKeyboard &keyboard, SimInterface &iface, const uint8_t *data,
                      size_t length)
    {
        const SimKeyboardSpec &spec = keyboard.spec;
        // The receiver exchange of codeViaShortReports. A report that matches none of the three
        // requests, such as a lighting frame, gets no answer.
        if (spec.wireless && length >= 3 && data[0] == 0x13 && data[1] == 0x05 && data[2] == 0x01) {
            Bytes answer(20, 0);
            const uint8_t head[] = {0x13, 0x05, 0x01, 0x00, 0x06};
            std::memcpy(answer.data(), head, sizeof head);
            // Bytes 5 to 10, where codeViaShortReports looks for the code.
            putCode(spec.code, answer.data() + 5);
            answer[19] = checksum20(answer.data());
            queueInput(iface, answer);
        } else if (!spec.wireless && startsWith(data, length, 1, kCodeRequest, 6)) {
            Bytes answer(64, 0);
            // The answer comes back under the report ID of the request.
            answer[0] = data[0];
            std::memcpy(answer.data() + 1, kCodeRequest, 6);
            // Bytes 7 to 12, as identifyDevice expects them.
            putCode(spec.code, answer.data() + 7);
            answer[63] = checksum64(answer.data());
            queueInput(iface, answer);
        } else if (!spec.wireless && startsWith(data, length, 1, kModeQuery, 6)) {
            Bytes answer(64, 0);
            answer[0] = 0x09;
            std::memcpy(answer.data() + 1, kModeQuery, 6);
            // queryMode reads the mode from byte 24 and, for mode 5 only, the side mode from byte
            // 27.
            answer[24] = spec.musicMode;
            answer[27] = spec.sideMode;
            answer[63] = checksum64(answer.data());
            queueInput(iface, answer);
        }
    }

    // Nothing is queued for read() here: the answer waits under its report ID until getFeature
    // asks for it, and a second request with the same ID replaces it.
    void answerFeature(SimKeyboard &keyboard, const uint8_t *data, size_t length)
    {
        if (!startsWith(data, length, 1, kCodeRequest, 6))
            return;
        Bytes answer(kFrameSize, 0);
        answer[0] = data[0];
        std::memcpy(answer.data() + 1, kCodeRequest, 6);
        // One byte further on than in the 64-byte answer; codeViaFeature reads the code from byte
        // 8.
        putCode(keyboard.spec.code, answer.data() + 8);
        keyboard.featureAnswers[data[0]] = answer;
    }
};

namespace {

// One open handle to an interface. It keeps indices and the generation seen at opening, and each
// transfer takes the lock and then checks present() before touching anything.
class SimConnection : public HidConnection
{
public:
    // Must be called with the state's mutex held, as open() does, because it reads the generation
    // and changes the reader list.
    SimConnection(std::shared_ptr<SimHidBackend::State> state, int keyboard, int interfaceIndex)
        : m_state(std::move(state)), m_keyboard(keyboard), m_interface(interfaceIndex),
          m_queue(std::make_shared<InputQueue>())
    {
        SimInterface &iface = this->iface();
        m_generation = iface.generation;
        auto &readers = iface.readers;
        // Dropping expired entries at each open keeps the list from growing when a keyboard is
        // opened again and again.
        readers.erase(
            std::remove_if(readers.begin(), readers.end(),
                           [](const std::weak_ptr<InputQueue> &r) { return r.expired(); }),
            readers.end());
        readers.push_back(m_queue);
    }

    // Takes no lock: descriptors are filled in by the backend's constructor and do not change
    // afterwards. The same holds for the spec that productName() reads.
    HidReportLengths reportLengths() override { return iface().descriptor.lengths; }

    std::string productName() override
    {
        return keyboard().spec.wireless ? "Simulated Receiver" : "Simulated Keyboard";
    }

    int write(const uint8_t *data, size_t length) override
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (!present())
            return -1;
        m_state->record(keyboard(), m_interface, "output", data, length);
        // The answer is queued before write() returns, so a read that follows at once finds it.
        // Reports to a non-lighting interface are recorded but not answered.
        if (iface().lighting && keyboard().spec.answers)
            m_state->answerOutput(keyboard(), iface(), data, length);
        return int(length);
    }

    int read(uint8_t *data, size_t length, int timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        ++keyboard().reads;
        // True for a removed interface as well, so a read without a time limit ends when the
        // keyboard is unplugged. The condition variable serves all interfaces, so a wake-up may
        // concern another one and the test has to be repeated.
        auto ready = [this] { return !present() || !m_queue->reports.empty(); };
        if (timeoutMs < 0)
            m_state->arrived.wait(lock, ready);
        else
            m_state->arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
        // Checked before the queue: once the interface is gone, reports still waiting are not
        // delivered.
        if (!present())
            return -1;
        if (m_queue->reports.empty())
            return 0;
        Bytes report = std::move(m_queue->reports.front());
        m_queue->reports.pop_front();
        // Byte 0 is the report ID, so an interface that numbers no reports gets a 0 in front;
        // readReport drops it again.
        if (!iface().descriptor.numberedReports)
            report.insert(report.begin(), 0);
        // A report longer than the buffer is cut, and its remainder is lost because the report has
        // already left the queue.
        const size_t count = std::min(length, report.size());
        std::memcpy(data, report.data(), count);
        return int(count);
    }

    // Fails on an interface whose descriptor has no feature report, and such a call is not
    // recorded.
    int setFeature(const uint8_t *data, size_t length) override
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (!present() || !hasFeature())
            return -1;
        m_state->record(keyboard(), m_interface, "feature", data, length);
        if (keyboard().spec.answers)
            m_state->answerFeature(keyboard(), data, length);
        return int(length);
    }

    // data[0] must hold the wanted report ID on entry, which is why a zero length is refused
    // before it is read.
    int getFeature(uint8_t *data, size_t length) override
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (!present() || !hasFeature() || !keyboard().spec.answers || length == 0)
            return -1;
        // Without a stored answer the caller gets zeros after the report ID, which codeViaFeature
        // turns into "000000000000".
        Bytes answer(kFrameSize, 0);
        answer[0] = data[0];
        auto pending = keyboard().featureAnswers.find(data[0]);
        if (pending != keyboard().featureAnswers.end()) {
            answer = pending->second;
            // A stored answer is given out once; the next call without a new request gets zeros.
            keyboard().featureAnswers.erase(pending);
        }
        const size_t count = std::min(length, answer.size());
        std::memcpy(data, answer.data(), count);
        return int(count);
    }

    std::string lastError() override
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        // Derived from the present state rather than kept from the failing call, so the text can
        // change once the interface is unplugged.
        return present() ? "Broken pipe" : "No such device";
    }

    bool gone() override
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return !present();
    }

private:
    // The index stays valid because the keyboard list is not resized once the backend is built.
    SimKeyboard &keyboard() const { return m_state->keyboards[size_t(m_keyboard)]; }
    SimInterface &iface() const { return keyboard().interfaces[m_interface]; }
    // Reads data that applyPresence changes, so callers hold the mutex.
    bool present() const { return m_state->alive(m_keyboard, m_interface, m_generation); }
    bool hasFeature() const { return iface().descriptor.lengths.feature > 0; }

    std::shared_ptr<SimHidBackend::State> m_state;
    int m_keyboard;
    int m_interface;
    // The interface's generation at opening; an unplug moves the interface past it for good.
    int m_generation = 0;
    std::shared_ptr<InputQueue> m_queue;
};

ReportDescriptorInfo descriptorOf(const uint8_t *data, size_t size)
{
    return parseReportDescriptor(data, size);
}

// Needs keyboard.spec to be filled in first. Interface 1 is the lighting interface on every
// keyboard; the others carry lighting only on a cabled one with lightingOnBothInterfaces, and are
// boot keyboards otherwise.
void setUpInterfaces(SimKeyboard &keyboard)
{
    const bool wireless = keyboard.spec.wireless;
    for (int i = 0; i < kInterfaces; ++i) {
        SimInterface &iface = keyboard.interfaces[i];
        iface.lighting = i == 1 || (!wireless && keyboard.spec.lightingOnBothInterfaces);
        if (!iface.lighting)
            iface.descriptor = descriptorOf(kBootKeyboard, sizeof kBootKeyboard);
        else if (wireless)
            iface.descriptor = descriptorOf(kReceiver, sizeof kReceiver);
        else
            iface.descriptor = descriptorOf(kCableLighting, sizeof kCableLighting);
    }
}

// Turns one entry into a spec, or fills *error and returns nothing.
// "0a0102030405,1234,abcd,cable,5,2" gives vid 0x1234, pid 0xABCD, musicMode 5 and sideMode 2.
// Only the first failed check is reported.
std::optional<SimKeyboardSpec> parseEntry(const QString &entry, QString *error)
{
    const QStringList fields = entry.split(',');
    static const QRegularExpression codePattern(QStringLiteral("^[0-9a-fA-F]{12}$"));
    if (fields.size() < 4 || fields.size() > 6) {
        *error = QStringLiteral("expected code,vid,pid,kind[,mode[,side]]");
        return std::nullopt;
    }
    SimKeyboardSpec spec;
    // The flags for mode and side start true because those fields may be absent; vid and pid are
    // required.
    bool vidOk = false, pidOk = false, modeOk = true, sideOk = true;
    // setPlugged, reports and readCount compare codes exactly, so a keyboard parsed here is found
    // by its lower-case code.
    spec.code = fields[0].trimmed().toLower();
    spec.vid = fields[1].trimmed().toUShort(&vidOk, 16);
    spec.pid = fields[2].trimmed().toUShort(&pidOk, 16);
    const QString kind = fields[3].trimmed();
    if (fields.size() > 4)
        spec.musicMode = uint8_t(fields[4].trimmed().toUShort(&modeOk, 10));
    if (fields.size() > 5)
        spec.sideMode = uint8_t(fields[5].trimmed().toUShort(&sideOk, 10));
    if (!codePattern.match(spec.code).hasMatch())
        *error = QStringLiteral("the code must be 12 hexadecimal digits");
    else if (!vidOk || !pidOk)
        *error = QStringLiteral("vid and pid must be hexadecimal numbers");
    else if (kind != QLatin1String("cable") && kind != QLatin1String("wireless") &&
             kind != QLatin1String("denied"))
        *error = QStringLiteral("kind must be cable, wireless or denied");
    else if (!modeOk || !sideOk)
        *error = QStringLiteral("mode and side must be numbers");
    else {
        spec.wireless = kind == QLatin1String("wireless");
        // A denied keyboard is not wireless, so it gets the interfaces of a cabled one.
        spec.denied = kind == QLatin1String("denied");
        return spec;
    }
    return std::nullopt;
}

} // namespace

// A bad entry costs only itself: it is described in errors, when given, and the others are kept.
// Blank entries, such as after a trailing semicolon, are skipped without a message.
std::vector<SimKeyboardSpec> parseSimKeyboards(const QString &text, QStringList *errors)
{
    std::vector<SimKeyboardSpec> keyboards;
    for (const QString &entry : text.split(';', Qt::SkipEmptyParts)) {
        if (entry.trimmed().isEmpty())
            continue;
        QString error;
        if (auto spec = parseEntry(entry, &error))
            keyboards.push_back(*spec);
        else if (errors)
            errors->append(QStringLiteral("%1: %2").arg(entry.trimmed(), error));
    }
    return keyboards;
}

SimHidBackend::SimHidBackend(std::vector<SimKeyboardSpec> keyboards, const QString &reportLogPath)
    : m_state(std::make_shared<State>()), m_specs(std::move(keyboards))
{
    // The keyboards are built in the order of m_specs, so index k means the same keyboard in both
    // lists; setPlugged and setInterfacePlugged rely on that.
    for (const auto &spec : m_specs) {
        SimKeyboard keyboard;
        keyboard.spec = spec;
        setUpInterfaces(keyboard);
        m_state->keyboards.push_back(std::move(keyboard));
    }
    if (!reportLogPath.isEmpty()) {
        // Opened for appending, so the log grows over several runs, while the count file starts
        // afresh. A log that cannot be opened gives a warning and the simulation goes on without
        // it.
        m_state->log = std::fopen(QFile::encodeName(reportLogPath).constData(), "ab");
        if (!m_state->log)
            qWarning("Simulated keyboards: cannot write the report log %s",
                     qPrintable(reportLogPath));
    }
}

// Connections may still hold the State, so the log is closed under the lock and its pointer
// cleared; later reports then skip it. Resetting the count writes the final totals.
SimHidBackend::~SimHidBackend()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->log)
        std::fclose(m_state->log);
    m_state->log = nullptr;
    m_state->count.reset();
}

// Returns null when no simulation is asked for. Once the variable is set there is a backend, even
// if none of its entries can be used.
std::shared_ptr<SimHidBackend> SimHidBackend::fromEnvironment()
{
    if (!qEnvironmentVariableIsSet("KYREX_SIM_KEYBOARDS"))
        return nullptr;
    QStringList errors;
    auto keyboards = parseSimKeyboards(qEnvironmentVariable("KYREX_SIM_KEYBOARDS"), &errors);
    for (const QString &error : errors)
        qWarning("KYREX_SIM_KEYBOARDS: %s", qPrintable(error));
    auto backend = std::make_shared<SimHidBackend>(std::move(keyboards),
                                                   qEnvironmentVariable("KYREX_SIM_REPORT_LOG"));
    backend->m_state->keepReceived = false; // the report log is the program's record
    if (qEnvironmentVariableIsSet("KYREX_SIM_REPORT_COUNT")) {
        auto count =
            std::make_unique<SimReportCount>(qEnvironmentVariable("KYREX_SIM_REPORT_COUNT"));
        std::lock_guard<std::mutex> lock(backend->m_state->mutex);
        // A counter without a file is dropped here, so record() does no counting for it.
        if (count->isOpen())
            backend->m_state->count = std::move(count);
    }
    return backend;
}

// A vid or pid of 0 matches any keyboard. Denied keyboards are listed too, marked accessDenied,
// although open() refuses them.
std::vector<HidInterfaceInfo> SimHidBackend::enumerate(uint16_t vid, uint16_t pid)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    std::vector<HidInterfaceInfo> found;
    for (size_t k = 0; k < m_state->keyboards.size(); ++k) {
        const SimKeyboard &keyboard = m_state->keyboards[k];
        if ((vid && vid != keyboard.spec.vid) || (pid && pid != keyboard.spec.pid))
            continue;
        for (int i = 0; i < kInterfaces; ++i) {
            if (!keyboard.interfaces[i].plugged)
                continue;
            HidInterfaceInfo info;
            // "sim:0:1" is interface 1 of the first keyboard; open() parses this form back into
            // the two indices.
            info.path = "sim:" + std::to_string(k) + ":" + std::to_string(i);
            info.vid = keyboard.spec.vid;
            info.pid = keyboard.spec.pid;
            info.releaseNumber = 0x0100;
            // The same for all interfaces of one keyboard and different between keyboards: the
            // second one has 0x51000002.
            info.instanceKey = 0x51000001u + uint32_t(k);
            info.accessDenied = keyboard.spec.denied;
            found.push_back(info);
        }
    }
    return found;
}

std::unique_ptr<HidConnection> SimHidBackend::open(const std::string &path)
{
    unsigned k = 0, i = 0;
    char tail = 0;
    // The extra %c catches trailing text: "sim:0:1" fills two fields and is accepted, "sim:0:1x"
    // fills three and "sim:0" only one, so both are refused.
    if (std::sscanf(path.c_str(), "sim:%u:%u%c", &k, &i, &tail) != 2)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (k >= m_state->keyboards.size() || i >= unsigned(kInterfaces) ||
        !m_state->keyboards[k].interfaces[i].plugged || m_state->keyboards[k].spec.denied)
        return nullptr;
    // Built while the lock is still held, as the constructor of SimConnection requires.
    return std::make_unique<SimConnection>(m_state, int(k), int(i));
}

const std::vector<SimKeyboardSpec> &SimHidBackend::keyboards() const
{
    return m_specs;
}

// A copy with one row per keyboard and one flag per interface, the form applyPresence takes back.
SimPresence SimHidBackend::presence() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    SimPresence now;
    for (const auto &keyboard : m_state->keyboards) {
        now.emplace_back();
        for (const auto &iface : keyboard.interfaces)
            now.back().push_back(iface.plugged);
    }
    return now;
}

// Brings the interfaces to the wanted state and returns only those that changed. Keyboards or
// interfaces beyond the end of wanted keep their state.
std::vector<SimInterfaceChange> SimHidBackend::applyPresence(const SimPresence &wanted)
{
    std::vector<SimInterfaceChange> removed, added;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        for (size_t k = 0; k < m_state->keyboards.size() && k < wanted.size(); ++k) {
            SimKeyboard &keyboard = m_state->keyboards[k];
            for (int i = 0; i < kInterfaces && size_t(i) < wanted[k].size(); ++i) {
                SimInterface &iface = keyboard.interfaces[i];
                if (iface.plugged == wanted[k][size_t(i)])
                    continue;
                iface.plugged = wanted[k][size_t(i)];
                if (!iface.plugged) {
                    // Cuts off the open connections: their generation no longer matches and their
                    // queues leave the reader list, so after a replug they receive nothing.
                    // Pending feature answers go for the whole keyboard, even if only one of its
                    // interfaces is unplugged.
                    ++iface.generation;
                    iface.readers.clear();
                    keyboard.featureAnswers.clear();
                }
                auto &list = iface.plugged ? added : removed;
                list.push_back({iface.plugged, keyboard.spec.vid, keyboard.spec.pid});
            }
        }
    }
    // Wakes blocked reads so that those on a removed interface return -1 now rather than at their
    // time-out.
    m_state->arrived.notify_all();
    // Removals come before additions, so a swap of keyboards is reported as an unplug followed by
    // a plug.
    removed.insert(removed.end(), added.begin(), added.end());
    return removed;
}

// Acts on each keyboard that has this code. An unknown code changes nothing and gives an empty
// list.
std::vector<SimInterfaceChange> SimHidBackend::setPlugged(const QString &code, bool plugged)
{
    SimPresence wanted = presence();
    const auto &specs = m_specs;
    for (size_t k = 0; k < specs.size(); ++k) {
        if (specs[k].code == code)
            std::fill(wanted[k].begin(), wanted[k].end(), plugged);
    }
    return applyPresence(wanted);
}

// An interface index out of range is ignored and gives an empty list.
std::vector<SimInterfaceChange> SimHidBackend::setInterfacePlugged(const QString &code,
                                                                   int interfaceIndex, bool plugged)
{
    SimPresence wanted = presence();
    const auto &specs = m_specs;
    for (size_t k = 0; k < specs.size(); ++k) {
        if (specs[k].code == code && interfaceIndex >= 0 && interfaceIndex < kInterfaces)
            wanted[k][size_t(interfaceIndex)] = plugged;
    }
    return applyPresence(wanted);
}

// The reports of all interfaces in order of arrival, told apart by their interface index. Empty
// for a backend made by fromEnvironment, which keeps no history.
std::vector<SimReport> SimHidBackend::reports(const QString &code) const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    std::vector<SimReport> all;
    for (const auto &keyboard : m_state->keyboards) {
        if (keyboard.spec.code == code)
            all.insert(all.end(), keyboard.received.begin(), keyboard.received.end());
    }
    return all;
}

// Adds up the keyboards that share the code, over all their interfaces and connections.
int SimHidBackend::readCount(const QString &code) const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    int reads = 0;
    for (const auto &keyboard : m_state->keyboards) {
        if (keyboard.spec.code == code)
            reads += keyboard.reads;
    }
    return reads;
}
