#include "app/OpenRgbDoor.h"

#include "app/TrayIcon.h"
#include "base/Settings.h"
#include "lighting/KeyControl.h"
#include "lighting/LightingSession.h"
#include "openrgb/SdkServer.h"

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <memory>

namespace {

constexpr quint16 kDefaultPort = 6742;

bool readBool(QSettings &settings, const char *key)
{
    const QString text = settings.value(key).toString().trimmed().toLower();
    return text == "true" || text == "1";
}

KeyControl::DoorState readDoorSettings()
{
    KeyControl::DoorState state;
    auto settings = openDataSettings();
    if (!settings)
        return state;
    state.enabled = readBool(*settings, "OpenRGB/Enabled");
    state.allowOtherComputers = readBool(*settings, "OpenRGB/AllowOtherComputers");
    bool ok = false;
    const uint port = settings->value("OpenRGB/Port", kDefaultPort).toUInt(&ok);
    state.port = ok && port >= 1 && port <= 65535 ? quint16(port) : kDefaultPort;
    return state;
}

class Door : public QObject
{
public:
    Door(LightingSession *session, KeyControl *keys, TrayIcon *tray)
        : QObject(keys), keys_(keys), server_(new SdkServer(session, keys, this))
    {
        state_ = readDoorSettings();
        connect(server_, &SdkServer::clientsChanged, this, [this] { publish(); });
        // The music back in charge (not merely still in charge) is the
        // start-up choice again.
        connect(keys_, &KeyControl::changed, this, [this] {
            const KeyControl::Driver now = keys_->driver();
            if (now == KeyControl::Driver::Music && lastDriver_ != now)
                forgetClientChoice();
            lastDriver_ = now;
        });
        keys_->setDoorSettings([this](bool enabled, quint16 port, bool others) {
            store(enabled, port, others);
        });
        if (tray && tray->menu()) {
            action_ = new QAction(tray->menu());
            action_->setCheckable(true);
            QAction *before = tray->keepLightingAction();
            tray->menu()->insertAction(before ? before : nullptr, action_);
            connect(action_, &QAction::triggered, this, [this](bool on) {
                store(on, state_.port, state_.allowOtherComputers);
            });
        }
        apply();
    }

private:
    void forgetClientChoice()
    {
        auto settings = openDataSettings();
        if (settings && settings->contains("OpenRGB/StartMode")) {
            settings->remove("OpenRGB/StartMode");
            saveSettings(*settings);
        }
    }

    void store(bool enabled, quint16 port, bool others)
    {
        if (auto settings = openDataSettings()) {
            settings->setValue("OpenRGB/Enabled", enabled);
            settings->setValue("OpenRGB/Port", port);
            settings->setValue("OpenRGB/AllowOtherComputers", others);
            saveSettings(*settings);
        }
        const bool same = enabled == state_.enabled && port == state_.port &&
                          others == state_.allowOtherComputers && (!enabled || server_->isListening());
        state_.enabled = enabled;
        state_.port = port;
        state_.allowOtherComputers = others;
        if (!same)
            apply();
        else
            publish();
    }

    void apply()
    {
        server_->close();
        state_.error.clear();
        state_.portTaken = false;
        if (state_.enabled && !server_->listen(state_.port, state_.allowOtherComputers)) {
            state_.error = server_->errorString();
            state_.portTaken = server_->portTaken();
            writeLog(QString("OpenRGB SDK 端口 %1 无法打开: %2").arg(state_.port).arg(state_.error));
        }
        publish();
    }

    void publish()
    {
        state_.listening = server_->isListening();
        state_.clients = server_->clientNames();
        keys_->setDoorState(state_);
        if (action_) {
            action_->setText(QString("OpenRGB SDK (%1)").arg(state_.port));
            action_->setChecked(state_.enabled);
        }
    }

    KeyControl *keys_;
    SdkServer *server_;
    QAction *action_ = nullptr;
    KeyControl::DoorState state_;
    KeyControl::Driver lastDriver_ = KeyControl::Driver::Music;
};

void restoreClientChoice(KeyControl *keys, LightingSession *session)
{
    auto settings = openDataSettings();
    if (!settings)
        return;
    const QString saved = settings->value("OpenRGB/StartMode").toString();
    settings.reset();
    if (saved.isEmpty())
        return;
    // The keys of the model are set once its keyboard is open.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(session, &LightingSession::keyboardChanged, keys, [keys, session, saved, once] {
        if (!session->keyboard() || keys->driver() != KeyControl::Driver::Music)
            return;
        QObject::disconnect(*once);
        KeyControl::Frame frame{};
        KeyControl::Driver driver = KeyControl::Driver::Off;
        // "static rrggbb" or "off".
        if (saved.startsWith("static ")) {
            bool ok = false;
            const uint rgb = saved.mid(7).toUInt(&ok, 16);
            if (ok) {
                const sdk::KeyLayout layout =
                    sdk::readKeyLayout(QString::fromLatin1(session->keyboard()->code));
                for (int offset : layout.offsets)
                    sdk::putColour(frame.data(), offset,
                                   ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16));
                driver = KeyControl::Driver::Static;
            }
        }
        keys->drive(0, "OpenRGB", driver, frame);
    });
}

} // namespace

void startOpenRgbDoor(LightingSession *session, KeyControl *keys, TrayIcon *tray)
{
    QObject::connect(keys, &KeyControl::changed, session, &LightingSession::changed);
    QObject::connect(session, &LightingSession::changed, keys, &KeyControl::repaint);
    new Door(session, keys, tray);
    restoreClientChoice(keys, session);
}
