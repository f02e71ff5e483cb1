// The list of keyboards plugged in, for the page's keyboard choice. Opening an
// interface reads its report lengths and product string; nothing is written.
#include "device/KeyboardAccess.h"

#include "device/HidBackend.h"
#include "device/LightingReports.h"

#include <QMutexLocker>
#include <algorithm>
#include <set>
#include <utility>

// Records come before stored answers: first the current one, then m_openSet and m_cache, then what
// identifyKeyboards kept. An empty result means either that nobody asked or that the keyboard did
// not answer.
QString KeyboardAccess::knownCode(uint32_t instanceKey, bool wireless) const
{
    // The connection kind must match as well as the instance key, because codes are kept per pair
    // of the two. A record without a code is passed over, so the search goes on to the next
    // source.
    auto matches = [&](const KeyboardRecordPtr &r) {
        return r && r->validMark == KeyboardRecord::kValidMark && r->instanceKey == instanceKey &&
               isWireless(r.get()) == wireless && !r->code.isEmpty();
    };
    const KeyboardRecordPtr current = currentDevice();
    if (matches(current))
        return QString::fromLatin1(current->code);
    for (const auto *records : {&m_openSet, &m_cache})
        for (const auto &entry : *records)
            if (matches(entry.second))
                return QString::fromLatin1(entry.second->code);
    const auto identified = m_identified.find({instanceKey, wireless});
    return identified != m_identified.end() ? identified->second : QString();
}

namespace {

// The lighting interface's code, asked the way a keyboard is chosen. Cabled
// keyboards answer on report ID 6 or, for some models, 9: the second is
// tried when the first brought no answer.
QString askCode(KeyboardRecord *record, bool cable)
{
    if (!cable) {
        const QString code = readDeviceCode(record, QString(), false);
        return code == QLatin1String("000000000000") ? QString() : code;
    }
    for (const char *hint : {"", "0a"}) {
        const QString code = readDeviceCode(record, QString::fromLatin1(hint), true);
        // A reply of another length, or twelve zeros, counts as no answer and moves the loop on to
        // the second hint.
        if (code.size() == 12 && code != QLatin1String("000000000000"))
            return code;
    }
    return QString();
}

} // namespace

void KeyboardAccess::identifyKeyboards()
{
    std::set<std::pair<uint32_t, bool>> present;
    for (const HidInterfaceInfo &info : m_backend->enumerate(0, 0)) {
        const KeyboardRecordPtr record = openPath(*m_backend, info);
        if (!record)
            continue;
        const bool cable = record->featureReportLength == kFrameSize;
        const bool wireless =
            !cable && record->inputReportLength == 20 && record->outputReportLength == 20;
        if (!cable && !wireless)
            continue;
        const std::pair<uint32_t, bool> key{record->instanceKey, wireless};
        // The insert has to run before the m_identified lookup: it marks an already asked keyboard
        // as present, which keeps its answer from being erased by the loop at the end. It also
        // stops a second matching interface of the same keyboard from being asked.
        if (!present.insert(key).second || m_identified.count(key))
            continue;
        if (!knownCode(record->instanceKey, wireless).isEmpty())
            continue;
        // An empty answer is stored too, so a silent keyboard is not asked again on every call
        // while it stays plugged in.
        m_identified[key] = askCode(record.get(), cable);
    }
    // A keyboard plugged in again is asked again: it may be another one.
    for (auto it = m_identified.begin(); it != m_identified.end();)
        it = present.count(it->first) ? std::next(it) : m_identified.erase(it);
}

std::vector<PresentKeyboard> KeyboardAccess::listKeyboards()
{
    std::vector<PresentKeyboard> list;
    std::set<std::pair<uint32_t, bool>> seen;
    const KeyboardRecordPtr current = currentDevice();
    std::set<uint32_t> denied;
    for (const HidInterfaceInfo &info : m_backend->enumerate(0, 0)) {
        if (deniedAccess(info)) {
            // A device with several denied interfaces yields one entry, since they share the
            // instance key.
            if (!denied.insert(info.instanceKey).second)
                continue;
            PresentKeyboard keyboard;
            keyboard.vid = info.vid;
            keyboard.pid = info.pid;
            keyboard.name = QString::fromStdString(info.name);
            keyboard.accessDenied = true;
            list.push_back(keyboard);
            continue;
        }
        const KeyboardRecordPtr record = openPath(*m_backend, info);
        if (!record)
            continue;
        const bool cable = record->featureReportLength == 520;
        const bool wireless =
            !cable && (record->inputReportLength == 20 || record->outputReportLength == 20);
        if (!cable && !wireless)
            continue;
        // The flag in this set is cable, while m_identified keys carry wireless. The clean-up
        // below therefore inverts it: a stored answer under {7, true} survives only if {7, false}
        // was seen here.
        if (!seen.insert({record->instanceKey, cable}).second)
            continue;
        PresentKeyboard keyboard;
        keyboard.vid = record->vid;
        keyboard.pid = record->pid;
        keyboard.name = QString::fromUtf8(record->productName);
        keyboard.cable = cable;
        keyboard.code = knownCode(record->instanceKey, wireless);
        // The instance key alone would not do: the kind is compared too, so an entry of the other
        // connection kind with the same key is not marked current.
        keyboard.current = current && current->instanceKey == record->instanceKey &&
                           isWireless(current.get()) == wireless;
        list.push_back(keyboard);
    }
    // Codes asked of keyboards that are gone are forgotten: what is plugged in
    // there next may be another keyboard.
    for (auto it = m_identified.begin(); it != m_identified.end();)
        it = seen.count({it->first.first, !it->first.second}) ? std::next(it)
                                                              : m_identified.erase(it);
    // False sorts before true, so negating cable puts the cabled entry first when vendor and
    // product are equal. Entries equal in all three keep the order of enumeration, which needs the
    // stable sort.
    std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) {
        return std::make_tuple(a.vid, a.pid, !a.cable) < std::make_tuple(b.vid, b.pid, !b.cable);
    });
    return list;
}
