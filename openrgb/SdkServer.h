#pragma once

// The RGB SDK server: offers the keyboard in use as one controller to SDK
// clients and turns their packets into the session's and the key control's
// calls. Main thread only.
//
// Bounds: a packet body over sdk::kMaxBodySize, a header without the magic or
// a body too short for what it announces closes that connection with one log
// line; at most kMaxClients connections at once (more are closed at once); a
// client whose unread replies pile up beyond kMaxPendingOutput is closed, so a
// client that never reads costs bounded memory. A packet for a device index
// other than 0 (or any while no keyboard is in use) is ignored.

#include "lighting/KeyControl.h"
#include "openrgb/KeyboardController.h"
#include "openrgb/SdkProtocol.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <vector>

class LightingSession;
class QTcpServer;
class QTcpSocket;

class SdkServer : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxClients = 64;
    // A few controller-data replies of the largest keyboard (some 5 kB each).
    static constexpr qint64 kMaxPendingOutput = 64 * 1024;

    SdkServer(LightingSession *session, KeyControl *control, QObject *parent = nullptr);
    ~SdkServer() override;

    // Listens on 127.0.0.1 (or every address) at `port`; false, with
    // errorString() saying why, when the port cannot be opened.
    bool listen(quint16 port, bool allowOtherComputers);
    // Stops listening and closes every connection.
    void close();
    bool isListening() const;
    QString errorString() const { return error_; }
    bool portTaken() const { return portTaken_; }
    quint16 port() const { return port_; }
    QStringList clientNames() const;

    // The controller as a client of `version` would read it now.
    sdk::Controller controller() const;

signals:
    // A client came, went or named itself.
    void clientsChanged();

private:
    struct Client;
    void acceptClients();
    void readFrom(Client *client);
    void dropClient(Client *client, const QString &why);
    void handle(Client *client, const sdk::Packet &packet);
    bool handleLeds(Client *client, const sdk::Packet &packet);
    bool handleMode(Client *client, const sdk::Packet &packet, bool save);
    void sendPacket(Client *client, uint32_t device, uint32_t id, const QByteArray &body);
    void followKeyboard();
    bool hasKeyboard() const;
    sdk::KeyboardFacts facts() const;
    KeyControl::Frame keysFrame() const;
    const sdk::KeyLayout &layout() const;
    int activeMode() const;
    QVector<uint32_t> shownColours() const;
    void driveDirect(Client *client, const QVector<uint32_t> &colours);
    void saveChoice(int modeIndex);

    LightingSession *session_;
    KeyControl *control_;
    QTcpServer *server_ = nullptr;
    std::vector<std::unique_ptr<Client>> clients_;
    quint64 nextClientId_ = 1;
    QString error_;
    bool portTaken_ = false;
    quint16 port_ = 0;
    QString identity_;              // the keyboard last announced
    mutable sdk::KeyLayout layout_; // of layout_.code
    uint32_t staticColour_ = 0xFFFFFF;
};
