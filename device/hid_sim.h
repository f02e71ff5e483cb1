#pragma once

// Simulated keyboards: a HidBackend whose interfaces answer the code
// exchanges, the identification and the mode query byte for byte as the
// keyboards do, take lighting frames, and keep every report they receive.
// Chosen at run time by KYREX_SIM_KEYBOARDS; usable on any OS. One idea in
// one file: the keyboards' side of every exchange, over one shared state.
//
// Interfaces of one simulated keyboard (they share an instance key):
//   cable:    0 boot keyboard (no feature report), 1 lighting (feature reports
//             6 and 9 of 520 bytes, input and output report 9 of 64 bytes)
//   wireless: 0 boot keyboard, 1 receiver (input and output report 0x13 of 20
//             bytes)
// Each received report is appended to the report log as one line:
// "<code> <feature|output> <bytes in lower-case hex>". KYREX_SIM_REPORT_COUNT
// names a file that keeps only how many reports came and how many lit a key
// (SimReportCount), for measurements that must not pay for the log.

#include "device/HidBackend.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

constexpr int kSimInterfaces = 2; // interfaces of every simulated keyboard

struct SimKeyboardSpec {
    QString code; // 12 lower-case hex digits
    uint16_t vid = 0;
    uint16_t pid = 0;
    bool wireless = false;
    uint8_t musicMode = 1;                 // byte 24 of the mode answer
    uint8_t sideMode = 0;                  // byte 27 of the mode answer
    bool answers = true;                   // false: takes every report, answers none
    bool lightingOnBothInterfaces = false; // cable: interface 0 is a lighting one too
    bool denied = false;                   // listed as a node the user may not open (no udev rule)
};

// Entries "code,vid,pid,kind[,mode[,side]]" separated by ";": kind "cable",
// "wireless" or "denied" (a cable keyboard the user has no permission to
// open), vid and pid hexadecimal, mode and side decimal. Malformed entries
// are left out and described in errors.
std::vector<SimKeyboardSpec> parseSimKeyboards(const QString &text, QStringList *errors = nullptr);

struct SimReport {
    QString kind; // "feature" or "output"
    std::vector<uint8_t> bytes;
    int interfaceIndex = 0;
};

struct SimInterfaceChange {
    bool arrived = false;
    uint16_t vid = 0;
    uint16_t pid = 0;
};

// Which interfaces are plugged: one list per keyboard, one flag per interface.
using SimPresence = std::vector<std::vector<bool>>;

class SimHidBackend : public HidBackend
{
public:
    SimHidBackend(std::vector<SimKeyboardSpec> keyboards, const QString &reportLogPath = QString());
    ~SimHidBackend() override;

    // From KYREX_SIM_KEYBOARDS, KYREX_SIM_REPORT_LOG and KYREX_SIM_REPORT_COUNT; null when the first is unset.
    static std::shared_ptr<SimHidBackend> fromEnvironment();

    std::vector<HidInterfaceInfo> enumerate(uint16_t vid, uint16_t pid) override;
    std::unique_ptr<HidConnection> open(const std::string &path) override;

    const std::vector<SimKeyboardSpec> &keyboards() const;
    SimPresence presence() const;
    // Plugs and unplugs interfaces; returns one change per interface that
    // came or went, removals first. Connections to an unplugged interface fail
    // for good, as file handles to a removed device do.
    std::vector<SimInterfaceChange> applyPresence(const SimPresence &wanted);
    // Every interface of each keyboard with this code.
    std::vector<SimInterfaceChange> setPlugged(const QString &code, bool plugged);
    std::vector<SimInterfaceChange> setInterfacePlugged(const QString &code, int interfaceIndex,
                                                        bool plugged);

    // What the keyboards with this code received, and how many reads were made on them
    // (kept in memory except by the backend made from the environment).
    std::vector<SimReport> reports(const QString &code) const;
    int readCount(const QString &code) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
    std::vector<SimKeyboardSpec> m_specs;
};
