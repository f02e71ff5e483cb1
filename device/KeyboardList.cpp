// The list of keyboards plugged in, for the page's keyboard choice. Opening an
// interface reads its report lengths and product string; nothing is written.
#include "device/HID_API.h"

#include "device/HidBackend.h"

#include <QMutexLocker>
#include <algorithm>
#include <set>
#include <utility>

QString HID_API::knownCode(uint32_t instanceKey, bool wireless) const
{
    auto matches = [&](const HidDevicePtr &r) {
        return r && r->validMark == hid_device::kValidMark && r->instanceKey == instanceKey &&
               isWireless(r.get()) == wireless && !r->code.isEmpty();
    };
    const HidDevicePtr current = currentDevice();
    if (matches(current))
        return QString::fromLatin1(current->code);
    for (const auto *records : {&m_openSet, &m_cache})
        for (const auto &entry : *records)
            if (matches(entry.second))
                return QString::fromLatin1(entry.second->code);
    return QString();
}

std::vector<PresentKeyboard> HID_API::listKeyboards()
{
    std::vector<PresentKeyboard> list;
    std::set<std::pair<uint32_t, bool>> seen;
    const HidDevicePtr current = currentDevice();
    std::set<uint32_t> denied;
    for (const HidInterfaceInfo &info : m_backend->enumerate(0, 0)) {
        if (deniedAccess(info)) {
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
        const HidDevicePtr record = openPath(*m_backend, info);
        if (!record)
            continue;
        const bool cable = record->featureReportLength == 520;
        const bool wireless =
            !cable && (record->inputReportLength == 20 || record->outputReportLength == 20);
        if (!cable && !wireless)
            continue;
        if (!seen.insert({record->instanceKey, cable}).second)
            continue;
        PresentKeyboard keyboard;
        keyboard.vid = record->vid;
        keyboard.pid = record->pid;
        keyboard.name = QString::fromUtf8(record->productName);
        keyboard.cable = cable;
        keyboard.code = knownCode(record->instanceKey, wireless);
        keyboard.current = current && current->instanceKey == record->instanceKey &&
                           isWireless(current.get()) == wireless;
        list.push_back(keyboard);
    }
    std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) {
        return std::make_tuple(a.vid, a.pid, !a.cable) < std::make_tuple(b.vid, b.pid, !b.cable);
    });
    return list;
}
