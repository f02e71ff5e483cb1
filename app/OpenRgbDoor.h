#pragma once

// Start-up of the RGB SDK server: its settings ("OpenRGB/Enabled", off by
// default; "OpenRGB/Port", 6742; "OpenRGB/AllowOtherComputers", off: loopback
// only), the tray's checkbox, and the state the page shows. A port that is
// taken is logged and shown; the program goes on without the server.

class KeyControl;
class LightingSession;
class TrayIcon;

void startOpenRgbDoor(LightingSession *session, KeyControl *keys, TrayIcon *tray);
