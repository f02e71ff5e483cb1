#pragma once

// The program's only network endpoint: WebSocket (and, later, the page) on
// 127.0.0.1:5170. One instance, created by start-up and kept until exit.

#include <QObject>
#include <QString>

class WebSocketServer : public QObject
{
    Q_OBJECT
public:
    explicit WebSocketServer(quint16 port, QObject *parent = nullptr);
    static WebSocketServer *instance();

    void sendReply(int code, const QString &message);

public slots:
    void on_SendData(uchar *data, int size);
    void on_SendData(uchar Color_R, uchar Color_G, uchar Color_B);
    void on_HidDeviceOut();
    void on_HidDevicein();
};
