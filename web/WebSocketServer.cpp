// Placeholder: the server does not listen yet.
#include "web/WebSocketServer.h"

static WebSocketServer *g_server = nullptr;

WebSocketServer::WebSocketServer(quint16, QObject *parent) : QObject(parent) { g_server = this; }
WebSocketServer *WebSocketServer::instance() { return g_server; }
void WebSocketServer::sendReply(int, const QString &) {}
void WebSocketServer::on_SendData(uchar *data, int) { delete[] data; }
void WebSocketServer::on_SendData(uchar, uchar, uchar) {}
void WebSocketServer::on_HidDeviceOut() {}
void WebSocketServer::on_HidDevicein() {}
