#include "device/KeyboardAccess.h"

#include "base/Settings.h"
#include "device/HotplugMonitor.h"
#include "device/LightingReports.h"
#include "device/SimHotplugMonitor.h"
#include "device/hid_sim.h"

#include <QMutexLocker>

namespace {

KeyboardAccess *g_instance = nullptr;

bool isValid(const KeyboardRecordPtr &record)
{
    return record && record->validMark == KeyboardRecord::kValidMark;
}

} // namespace

KeyboardAccess::KeyboardAccess(QObject *parent) : KeyboardAccess(nullptr, nullptr, parent)
{
    if (auto sim = SimHidBackend::fromEnvironment()) {
        m_backend = sim;
        m_monitor =
            std::make_unique<SimHotplugMonitor>(sim, qEnvironmentVariable("KYREX_SIM_CONTROL"));
    } else {
        m_backend = createPlatformHidBackend();
        m_monitor = createPlatformHotplugMonitor();
    }
    if (m_monitor)
        connect(m_monitor.get(), &HotplugMonitor::deviceChanged, this, &KeyboardAccess::onDeviceChange);
}

KeyboardAccess::KeyboardAccess(std::shared_ptr<HidBackend> backend, std::unique_ptr<HotplugMonitor> monitor,
                 QObject *parent)
    : QObject(parent), m_backend(std::move(backend)), m_monitor(std::move(monitor)),
      m_reply()
{
    g_instance = this;
    if (m_monitor)
        connect(m_monitor.get(), &HotplugMonitor::deviceChanged, this, &KeyboardAccess::onDeviceChange);
}

KeyboardAccess::~KeyboardAccess()
{
    if (g_instance == this)
        g_instance = nullptr;
}

KeyboardAccess *KeyboardAccess::instance()
{
    return g_instance;
}

void KeyboardAccess::setReplyFunction(ReplyFunction reply)
{
    m_reply = std::move(reply);
}

KeyboardRecordPtr KeyboardAccess::currentDevice() const
{
    QMutexLocker locker(&m_currentLock);
    return m_current;
}

void KeyboardAccess::setCurrentDevice(KeyboardRecordPtr record)
{
    KeyboardRecordPtr previous;
    {
        QMutexLocker locker(&m_currentLock);
        previous = std::exchange(m_current, std::move(record));
    }
    // previous may be the last holder: it closes here, outside the lock.
}

std::vector<KeyboardRecordPtr> KeyboardAccess::openCandidates(quint16 vid, quint16 pid, bool isCable)
{
    std::vector<KeyboardRecordPtr> candidates;
    if (!m_backend)
        return candidates;
    for (const HidInterfaceInfo &info : m_backend->enumerate(vid, pid)) {
        if (deniedAccess(info))
            continue;
        KeyboardRecordPtr record = openPath(*m_backend, info);
        if (!record)
            continue;
        if (isCable && record->featureReportLength == kFrameSize)
            record->connection = 1;
        else if (!isCable && record->inputReportLength == 20)
            record->connection = 2;
        else
            continue; // closes as it goes out of scope
        candidates.push_back(std::move(record));
    }
    return candidates;
}

bool KeyboardAccess::deniedAccess(const HidInterfaceInfo &info)
{
    if (!info.accessDenied)
        return false;
    // Without the udev rule a keyboard would simply never appear; say why,
    // once per node, not at every listing.
    if (m_deniedLogged.insert(info.path).second)
        writeLog(QString("HID 设备无访问权限 %1 (%2:%3): 需要添加 udev 规则")
                     .arg(QString::fromStdString(info.path))
                     .arg(info.vid, 4, 16, QChar('0'))
                     .arg(info.pid, 4, 16, QChar('0')));
    return true;
}

void KeyboardAccess::failSelection()
{
    m_openSet.clear();
    setCurrentDevice(nullptr);
    if (m_reply)
        m_reply(9, QString(""));
}

bool KeyboardAccess::openKeyboard(const QString &wanted, quint16 vid, quint16 pid, bool cable)
{
    m_findCode = wanted;
    m_vid = vid;
    m_pid = pid;
    m_isCable = cable;
    std::vector<KeyboardRecordPtr> candidates = openCandidates(vid, pid, cable);
    // The previous set is only let go of: its record that is still current
    // stays open until it is replaced below.
    m_openSet.clear();
    for (KeyboardRecordPtr &record : candidates)
        m_openSet.emplace(record->instanceKey, std::move(record)); // first interface wins
    candidates.clear();
    if (m_openSet.empty()) {
        failSelection();
        return false;
    }
    KeyboardRecordPtr selection;
    for (const auto &entry : m_openSet) {
        KeyboardRecord *record = entry.second.get();
        const QString code =
            readDeviceCode(record, wanted, record->featureReportLength == kFrameSize);
        if (code.size() == 12)
            setDeviceCode(record, code);
        if (code == wanted)
            selection = entry.second;
    }
    if (!selection) {
        failSelection();
        return false;
    }
    setCurrentDevice(selection);
    m_openSet.clear();
    m_openSet.emplace(selection->instanceKey, selection);
    return true;
}

KeyboardRecordPtr KeyboardAccess::openDevice(const QString &code, quint16 vid, quint16 pid, quint8 reportId,
                                 bool isCable)
{
    if (!m_backend)
        return nullptr;
    for (const HidInterfaceInfo &info : m_backend->enumerate(vid, pid)) {
        if (deniedAccess(info))
            continue;
        KeyboardRecordPtr record = openPath(*m_backend, info);
        if (!record)
            continue;
        if (isCable) {
            if (record->inputReportLength < 64 || record->outputReportLength < 64)
                continue;
            record->reportId = reportId;
            const QString found = identifyDevice(record.get());
            // A keyboard that did not answer is never taken for the one asked for.
            if (!found.isEmpty() && found.compare(code, Qt::CaseInsensitive) == 0) {
                setDeviceCode(record.get(), found);
                // The identification went out with the given ID; frames take the model's.
                applyModelPacing(record.get(), found);
                return record;
            }
        } else if (record->inputReportLength == 20 && record->outputReportLength == 20) {
            // The receiver is not asked here; but when it has told its code
            // before, another model is not taken for it.
            const auto told = m_identified.find({record->instanceKey, true});
            if (told != m_identified.end() && !told->second.isEmpty() &&
                told->second.compare(code, Qt::CaseInsensitive) != 0)
                continue;
            setDeviceCode(record.get(), code);
            return record;
        }
    }
    return nullptr;
}

KeyboardRecordPtr KeyboardAccess::findOpenDevice(const QString &code)
{
    KeyboardRecordPtr found;
    for (const auto &entry : m_cache) {
        const KeyboardRecordPtr &record = entry.second;
        if (isValid(record) && !record->code.isNull() && QString::fromLatin1(record->code) == code)
            found = record;
    }
    m_cache.clear();
    if (found)
        m_cache.emplace(found->instanceKey, found);
    return found;
}

void KeyboardAccess::rememberDevice(const KeyboardRecordPtr &record)
{
    if (record)
        m_cache.emplace(record->instanceKey, record); // keeps an existing entry
}

void KeyboardAccess::switchToDevice(KeyboardRecordPtr record, const QString &findCode, bool isCable)
{
    if (record) {
        // Hot-plug notices are matched against these: left at the previous
        // keyboard, the removal of this one would go unnoticed and its return
        // would never re-open it.
        m_findCode = findCode;
        m_vid = record->vid;
        m_pid = record->pid;
        m_isCable = isCable;
    }
    setCurrentDevice(std::move(record));
}

void KeyboardAccess::clearCurrentDevice()
{
    m_vid = 0;
    m_pid = 0;
    setCurrentDevice(nullptr);
}

std::set<uint32_t> KeyboardAccess::presentInstanceKeys(quint16 vid, quint16 pid)
{
    std::set<uint32_t> keys;
    if (m_backend) {
        for (const HidInterfaceInfo &info : m_backend->listPresent(vid, pid))
            keys.insert(info.instanceKey);
    }
    return keys;
}

void KeyboardAccess::onDeviceChange(bool arrived, quint16 vid, quint16 pid)
{
    if (arrived)
        onArrival(vid, pid);
    else
        onRemoval(vid, pid);
}

void KeyboardAccess::onRemoval(quint16 vid, quint16 pid)
{
    if (vid == 0 && pid == 0)
        return;
    const std::set<uint32_t> present = presentInstanceKeys(vid, pid);
    // A keyboard whose other interfaces stay may still have lost the one a
    // record drives (a reset re-enumerates the lighting interface alone);
    // such a record is as dead as that of an unplugged keyboard. It is
    // judged by its own connection, which also tells when the interface has
    // come back before this notice was handled.
    auto unplugged = [&](const KeyboardRecordPtr &record) {
        return record->vid == vid && record->pid == pid &&
               (!present.count(record->instanceKey) || interfaceGone(record.get()));
    };
    // Keyboards that are gone are let go of: a record kept for one would later
    // be handed out again with a dead handle.
    for (auto *list : {&m_cache, &m_openSet}) {
        for (auto it = list->begin(); it != list->end();)
            it = unplugged(it->second) ? list->erase(it) : std::next(it);
    }
    const KeyboardRecordPtr current = currentDevice();
    if (!current || vid != m_vid || pid != m_pid || !unplugged(current))
        return;
    setCurrentDevice(nullptr);
    emit keyboardRemoved();
}

void KeyboardAccess::onArrival(quint16 vid, quint16 pid)
{
    const KeyboardRecordPtr current = currentDevice();
    // A record whose interface went and came back without a removal being
    // seen for it is opened again like one that was let go of.
    if (isValid(current) && !interfaceGone(current.get()))
        return;
    if (!current && (vid != m_vid || pid != m_pid))
        return;
    // Nothing was chosen (or the page let it go): there is nothing to re-open,
    // and an enumeration of every device would be wrong.
    if (m_vid == 0 && m_pid == 0)
        return;
    KeyboardRecordPtr record = openDevice(m_findCode, m_vid, m_pid, 9, m_isCable);
    if (!record)
        return;
    setCurrentDevice(std::move(record));
    emit keyboardArrived();
}
