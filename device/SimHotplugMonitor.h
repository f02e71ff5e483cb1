#pragma once

// Plugs and unplugs simulated keyboards while the program runs, through the
// control file named by KYREX_SIM_CONTROL. Each line names a plugged keyboard
// by its code, optionally followed by the interfaces that are plugged (all of
// them when none are given); keyboards not listed are unplugged; "#" starts a
// comment. While the file does not exist every keyboard is plugged. Replace the
// file in one step (write a temporary file, then rename it) so that the
// program never reads it half-written. Every interface that comes or goes is
// reported through deviceChanged, as the platform monitors do.

#include "device/HotplugMonitor.h"
#include "device/hid_sim.h"

#include <QFileSystemWatcher>
#include <QString>
#include <QTimer>
#include <memory>

SimPresence parseSimControl(const QString &text, const std::vector<SimKeyboardSpec> &keyboards);

class SimHotplugMonitor : public HotplugMonitor
{
    Q_OBJECT
public:
    // Applies the file as it stands without reporting anything: that is the
    // state the program starts in.
    SimHotplugMonitor(std::shared_ptr<SimHidBackend> backend, const QString &controlPath);

    // Reads the file again and reports what changed.
    void reload();

private:
    SimPresence wantedPresence() const;
    void watchFile();

    std::shared_ptr<SimHidBackend> m_backend;
    QString m_path;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
};
