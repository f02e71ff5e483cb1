#pragma once

// The hidden window that receives the system's device-change messages for
// keyboard interfaces (Windows only; the Qt monitor in
// HotplugMonitor_windows.cpp wraps it). Kept free of Qt so that the Windows
// smoke program can drive the real window procedure.
//
// Threads: created, used and destroyed on one thread, whose message loop
// dispatches the window's messages; the handler runs there.

#include <cstdint>
#include <functional>
#include <string>

class DeviceChangeWindow
{
public:
    // arrived: true for an arrival, false for a completed removal.
    using Handler = std::function<void(bool arrived, uint16_t vid, uint16_t pid)>;

    // Registers the window class, creates the window and registers it for
    // keyboard interface notifications. A failing step is written to the
    // debug output and leaves the window without notifications.
    explicit DeviceChangeWindow(Handler handler);
    // Unregisters the notifications and destroys the window, and the window
    // class unless another monitor's window still uses it.
    ~DeviceChangeWindow();
    DeviceChangeWindow(const DeviceChangeWindow &) = delete;
    DeviceChangeWindow &operator=(const DeviceChangeWindow &) = delete;

    // Whether the window exists and is registered for notifications.
    bool watching() const { return notification_ != nullptr; }
    // The window's handle (HWND), null when it could not be created.
    void *nativeHandle() const { return window_; }

private:
    Handler handler_;
    void *window_ = nullptr;
    void *notification_ = nullptr;
    friend struct DeviceChangeWindowAccess;
};
