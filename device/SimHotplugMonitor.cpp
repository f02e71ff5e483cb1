/*
 * Plugs simulated keyboards in and out according to a text control file. A change of the file or
 * its folder restarts m_settle, whose timeout runs reload; that parses the file, applies the
 * presence to the backend and emits deviceChanged for each change returned. The constructor
 * applies the first presence without emitting anything.
 */
#include "device/SimHotplugMonitor.h"

#include <QFile>
#include <QFileInfo>

SimPresence parseSimControl(const QString &text, const std::vector<SimKeyboardSpec> &keyboards)
{
    SimPresence wanted;
    for (size_t k = 0; k < keyboards.size(); ++k)
        wanted.emplace_back(kSimInterfaces, false);
    for (QString line : text.split('\n')) {
        line = line.left(line.indexOf('#')).trimmed();
        const QStringList words = line.split(' ', Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        const QString code = words.first().toLower();
        for (size_t k = 0; k < keyboards.size(); ++k) {
            if (keyboards[k].code != code)
                continue;
            auto &interfaces = wanted[k];
            // A code alone plugs in all interfaces; a code followed by 0 2 plugs in only those
            // two. Words that are no number or out of range are ignored, and lines repeating a
            // code add up.
            if (words.size() == 1)
                std::fill(interfaces.begin(), interfaces.end(), true);
            for (int w = 1; w < words.size(); ++w) {
                bool ok = false;
                const int index = words[w].toInt(&ok);
                if (ok && index >= 0 && size_t(index) < interfaces.size())
                    interfaces[size_t(index)] = true;
            }
        }
    }
    return wanted;
}

SimHotplugMonitor::SimHotplugMonitor(std::shared_ptr<SimHidBackend> backend,
                                     const QString &controlPath)
    : m_backend(std::move(backend)), m_path(controlPath)
{
    m_settle.setSingleShot(true);
    // Each notification restarts the 20 ms, so a quick burst of them leads to one reload.
    m_settle.setInterval(20);
    connect(&m_settle, &QTimer::timeout, this, &SimHotplugMonitor::reload);
    if (m_path.isEmpty())
        return;
    m_backend->applyPresence(wantedPresence());
    // The folder tells when the file is created or replaced, the file when it
    // is written in place.
    m_watcher.addPath(QFileInfo(m_path).absolutePath());
    watchFile();
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_settle,
            qOverload<>(&QTimer::start));
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, &m_settle, qOverload<>(&QTimer::start));
}

SimPresence SimHotplugMonitor::wantedPresence() const
{
    QFile file(m_path);
    // A file that cannot be opened means everything is plugged in, whereas an empty file means
    // nothing is.
    if (!file.open(QIODevice::ReadOnly))
        return SimPresence(m_backend->keyboards().size(), std::vector<bool>(kSimInterfaces, true));
    return parseSimControl(QString::fromUtf8(file.readAll()), m_backend->keyboards());
}

void SimHotplugMonitor::watchFile()
{
    // A file that was deleted or replaced drops out of the watcher, so it is added again here.
    if (QFile::exists(m_path) && !m_watcher.files().contains(m_path))
        m_watcher.addPath(m_path);
}

void SimHotplugMonitor::reload()
{
    if (m_path.isEmpty())
        return;
    watchFile();
    for (const SimInterfaceChange &change : m_backend->applyPresence(wantedPresence()))
        emit deviceChanged(change.arrived, change.vid, change.pid);
}
