#include "openrgb/SdkServer.h"

#include "base/Settings.h"
#include "device/KeyboardRecord.h"
#include "lighting/LightingSession.h"

#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>

using namespace sdk;

struct SdkServer::Client {
    QTcpSocket *socket = nullptr;
    PacketReader reader;
    uint32_t version = 0; // agreed by a version request; 0 until then
    QString name;
    quint64 id = 0;
    bool closing = false;
};

namespace {

// Read in pieces so that one burst never sits whole in memory.
constexpr qint64 kReadChunk = 16 * 1024;

QByteArray u32Body(uint32_t v)
{
    Writer w;
    w.u32(v);
    return w.bytes();
}

QByteArray emptyListBody()
{
    Writer w;
    w.u32(6); // data_size: itself and the count
    w.u16(0);
    return w.bytes();
}

} // namespace

SdkServer::SdkServer(LightingSession *session, KeyControl *control, QObject *parent)
    : QObject(parent), session_(session), control_(control)
{
    connect(session_, &LightingSession::keyboardChanged, this, &SdkServer::followKeyboard);
    identity_ = QString(); // nothing announced yet
}

SdkServer::~SdkServer()
{
    close();
}

bool SdkServer::listen(quint16 port, bool allowOtherComputers)
{
    close();
    error_.clear();
    portTaken_ = false;
    port_ = port;
    server_ = new QTcpServer(this);
    server_->setMaxPendingConnections(kMaxClients);
    const QHostAddress address = allowOtherComputers ? QHostAddress::Any : QHostAddress::LocalHost;
    if (!server_->listen(address, port)) {
        error_ = server_->errorString();
        portTaken_ = server_->serverError() == QAbstractSocket::AddressInUseError;
        delete server_;
        server_ = nullptr;
        return false;
    }
    connect(server_, &QTcpServer::newConnection, this, &SdkServer::acceptClients);
    followKeyboard();
    return true;
}

void SdkServer::close()
{
    const bool hadClients = !clients_.empty();
    for (auto &client : clients_) {
        client->socket->disconnect(this);
        client->socket->abort();
        client->socket->deleteLater();
        control_->clientLeft(client->id);
    }
    clients_.clear();
    if (server_) {
        server_->close();
        server_->deleteLater();
        server_ = nullptr;
    }
    if (hadClients)
        emit clientsChanged();
}

bool SdkServer::isListening() const
{
    return server_ && server_->isListening();
}

QStringList SdkServer::clientNames() const
{
    QStringList names;
    for (const auto &client : clients_)
        if (!client->closing)
            names << (client->name.isEmpty() ? client->socket->peerAddress().toString()
                                             : client->name);
    return names;
}

void SdkServer::acceptClients()
{
    while (server_ && server_->hasPendingConnections()) {
        QTcpSocket *socket = server_->nextPendingConnection();
        if (int(clients_.size()) >= kMaxClients) {
            writeLog(QString("OpenRGB SDK: 拒绝连接 %1: 已有 %2 个客户端")
                         .arg(socket->peerAddress().toString())
                         .arg(kMaxClients));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto client = std::make_unique<Client>();
        client->socket = socket;
        client->id = nextClientId_++;
        socket->setReadBufferSize(kReadChunk * 4);
        Client *raw = client.get();
        clients_.push_back(std::move(client));
        connect(socket, &QTcpSocket::readyRead, this, [this, raw] { readFrom(raw); });
        connect(socket, &QTcpSocket::disconnected, this,
                [this, raw] { dropClient(raw, QString()); });
        emit clientsChanged();
    }
}

void SdkServer::readFrom(Client *client)
{
    char chunk[kReadChunk];
    while (!client->closing && client->socket->bytesAvailable() > 0) {
        const qint64 n = client->socket->read(chunk, sizeof chunk);
        if (n <= 0)
            break;
        client->reader.feed(chunk, int(n));
        Packet packet;
        for (;;) {
            const PacketReader::Result r = client->reader.next(&packet);
            if (r == PacketReader::Result::NeedMore)
                break;
            if (r == PacketReader::Result::Error)
                return dropClient(client, client->reader.error());
            handle(client, packet);
            if (client->closing)
                return;
        }
    }
}

// `why` empty: the client went by itself.
void SdkServer::dropClient(Client *client, const QString &why)
{
    if (client->closing)
        return;
    client->closing = true;
    if (!why.isEmpty())
        writeLog(QString("OpenRGB SDK: 关闭连接 %1 (%2): %3")
                     .arg(client->socket->peerAddress().toString(), client->name, why));
    client->socket->disconnect(this);
    client->socket->abort();
    client->socket->deleteLater();
    const quint64 id = client->id;
    // The record goes once the calls on the stack that hold it have returned.
    QMetaObject::invokeMethod(
        this,
        [this, client] {
            clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                          [client](const auto &c) { return c.get() == client; }),
                           clients_.end());
        },
        Qt::QueuedConnection);
    control_->clientLeft(id);
    emit clientsChanged();
}

void SdkServer::sendPacket(Client *client, uint32_t device, uint32_t id, const QByteArray &body)
{
    if (client->closing)
        return;
    client->socket->write(makePacket(device, id, body));
    if (client->socket->bytesToWrite() > kMaxPendingOutput)
        dropClient(client, QStringLiteral("client does not read its replies"));
}

void SdkServer::handle(Client *client, const Packet &packet)
{
    const bool forKeyboard = packet.device == 0 && hasKeyboard();
    switch (packet.id) {
    case RequestControllerCount:
        return sendPacket(client, 0, packet.id, u32Body(hasKeyboard() ? 1 : 0));
    case RequestControllerData: {
        if (!forKeyboard)
            return;
        uint32_t version = 0;
        BodyReader in(packet.body);
        in.u32(&version);
        return sendPacket(client, packet.device, packet.id,
                          serialiseController(controller(), std::min(version, kServerVersion)));
    }
    case RequestProtocolVersion: {
        uint32_t theirs = 0;
        BodyReader in(packet.body);
        in.u32(&theirs);
        client->version = std::min(theirs, kServerVersion);
        return sendPacket(client, 0, packet.id, u32Body(kServerVersion));
    }
    case SetClientName:
        client->name = readClientName(packet.body);
        emit clientsChanged();
        return;
    case RequestProfileList:
    case RequestPluginList:
        return sendPacket(client, 0, packet.id, emptyListBody());
    case UpdateLeds:
    case UpdateZoneLeds:
    case UpdateSingleLed:
        if (forKeyboard && !handleLeds(client, packet))
            dropClient(client, QString("malformed LED update (packet %1, %2 bytes)")
                                   .arg(packet.id)
                                   .arg(packet.body.size()));
        return;
    case SetCustomMode:
        if (forKeyboard)
            driveDirect(client, shownColours());
        return;
    case UpdateMode:
    case SaveMode:
        if (forKeyboard && !handleMode(client, packet, packet.id == SaveMode))
            dropClient(client, QString("malformed mode update (%1 bytes)").arg(packet.body.size()));
        return;
    default:
        return; // resize zone, profiles, plugins, later packets: nothing to do
    }
}

bool SdkServer::handleLeds(Client *client, const Packet &packet)
{
    QVector<uint32_t> colours = shownColours();
    const int count = colours.size();
    if (packet.id == UpdateLeds) {
        const auto update = readLedUpdate(packet.body);
        if (!update)
            return false;
        std::copy_n(update->begin(), std::min(count, update->size()), colours.begin());
    } else if (packet.id == UpdateZoneLeds) {
        const auto update = readZoneLedUpdate(packet.body);
        if (!update)
            return false;
        if (update->zone != 0)
            return true;
        std::copy_n(update->colours.begin(), std::min(count, update->colours.size()),
                    colours.begin());
    } else {
        const auto led = readSingleLed(packet.body);
        if (!led)
            return false;
        if (led->index < 0 || led->index >= count)
            return true;
        colours[led->index] = led->colour;
    }
    driveDirect(client, colours);
    return true;
}

bool SdkServer::handleMode(Client *client, const Packet &packet, bool save)
{
    const auto update = readModeUpdate(packet.body, client->version);
    if (!update)
        return false;
    const QList<int> effects = facts().effects;
    const int index = update->index;
    if (index < 0 || index >= kFirstMusicMode + effects.size())
        return true;
    const Mode &mode = update->mode;
    if (client->version >= 3 && (mode.flags & kModeHasBrightness) && mode.brightness <= 100 &&
        int(mode.brightness) != session_->brightness())
        session_->setBrightness(int(mode.brightness));
    const KeyLayout &keys = layout();
    KeyControl::Frame frame{};
    switch (index) {
    case kDirectMode:
        driveDirect(client, shownColours());
        break;
    case kStaticMode:
        if (!mode.colours.isEmpty())
            staticColour_ = mode.colours.first() & 0xFFFFFF;
        for (int offset : keys.offsets)
            putColour(frame.data(), offset, staticColour_);
        control_->drive(client->id, client->name, KeyControl::Driver::Static, frame);
        break;
    case kOffMode:
        control_->drive(client->id, client->name, KeyControl::Driver::Off, frame);
        break;
    default:
        control_->release();
        session_->selectEffect(effects[index - kFirstMusicMode]);
        break;
    }
    if (save)
        saveChoice(index);
    return true;
}

void SdkServer::saveChoice(int index)
{
    auto settings = openDataSettings();
    if (!settings)
        return;
    if (index == kStaticMode) {
        const uint32_t c = staticColour_;
        const uint32_t rgb = (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF);
        settings->setValue("OpenRGB/StartMode", QString("static %1").arg(rgb, 6, 16, QChar('0')));
    } else if (index == kOffMode)
        settings->setValue("OpenRGB/StartMode", "off");
    else
        settings->remove("OpenRGB/StartMode");
    saveSettings(*settings);
}

void SdkServer::driveDirect(Client *client, const QVector<uint32_t> &colours)
{
    const KeyLayout &keys = layout();
    KeyControl::Frame frame{};
    for (int i = 0; i < keys.offsets.size() && i < colours.size(); ++i)
        putColour(frame.data(), keys.offsets[i], colours[i]);
    control_->drive(client->id, client->name, KeyControl::Driver::Direct, frame);
}

bool SdkServer::hasKeyboard() const
{
    const KeyboardRecordPtr device = session_->keyboard();
    return device && !device->code.isEmpty() && !layout().offsets.isEmpty();
}

const KeyLayout &SdkServer::layout() const
{
    const KeyboardRecordPtr device = session_->keyboard();
    const QString code = device ? QString::fromLatin1(device->code) : QString();
    if (code != layout_.code)
        layout_ = code.isEmpty() ? KeyLayout() : readKeyLayout(code);
    return layout_;
}

int SdkServer::activeMode() const
{
    switch (control_->driver()) {
    case KeyControl::Driver::Direct:
        return kDirectMode;
    case KeyControl::Driver::Static:
        return kStaticMode;
    case KeyControl::Driver::Off:
        return kOffMode;
    case KeyControl::Driver::Music:
        break;
    }
    const int type = session_->effectType();
    QList<int> effects;
    for (int t : session_->supportedEffects())
        if (session_->offersEffect(t))
            effects << t;
    const int at = effects.indexOf(type);
    return at < 0 ? kOffMode : kFirstMusicMode + at;
}

// The keys' frame: as the client set it while one drives (at full strength,
// so that what a client writes reads back), else as shown.
KeyControl::Frame SdkServer::keysFrame() const
{
    return control_->driver() == KeyControl::Driver::Music ? control_->lastFrame()
                                                           : control_->clientFrame();
}

QVector<uint32_t> SdkServer::shownColours() const
{
    const KeyLayout &keys = layout();
    const KeyControl::Frame frame = keysFrame();
    QVector<uint32_t> colours;
    colours.reserve(keys.offsets.size());
    for (int offset : keys.offsets)
        colours.append(colourAt(frame.data(), offset));
    return colours;
}

KeyboardFacts SdkServer::facts() const
{
    KeyboardFacts f;
    const KeyboardRecordPtr device = session_->keyboard();
    if (!device)
        return f;
    f.code = QString::fromLatin1(device->code);
    f.productName = device->productName;
    f.vid = device->vid;
    f.pid = device->pid;
    f.wireless = isWireless(device.get());
    for (int t : session_->supportedEffects())
        if (session_->offersEffect(t))
            f.effects << t;
    f.activeMode = activeMode();
    f.brightness = session_->brightness();
    f.staticColour = staticColour_;
    const KeyControl::Frame frame = keysFrame();
    std::copy(frame.begin(), frame.end(), f.frame.begin());
    return f;
}

Controller SdkServer::controller() const
{
    return describeKeyboard(layout(), facts());
}

void SdkServer::followKeyboard()
{
    const KeyboardRecordPtr device = session_->keyboard();
    const QString identity = hasKeyboard() ? QString("%1 %2 %3 %4")
                                                 .arg(QString::fromLatin1(device->code))
                                                 .arg(device->vid)
                                                 .arg(device->pid)
                                                 .arg(isWireless(device.get()))
                                           : QString();
    control_->repaint(); // a keyboard back in place shows the client's colours again
    if (identity == identity_)
        return;
    identity_ = identity;
    for (auto &client : clients_)
        sendPacket(client.get(), 0, DeviceListUpdated, QByteArray());
}
