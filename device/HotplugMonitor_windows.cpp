// Keyboard interfaces coming and going, from the device-change messages of a
// hidden window. The window belongs to the main thread, whose Qt event loop
// dispatches its messages, so deviceChanged is emitted on the main thread.
#include "device/DevicePath.h"
#include "device/HotplugMonitor.h"

#include <windows.h>

#include <dbt.h>

#include <string>

namespace {

const GUID kKeyboardInterface = {
    0x884B96C3, 0x56EF, 0x11D1, {0xBC, 0x8C, 0x00, 0xA0, 0xC9, 0x14, 0x05, 0xDD}};
const GUID kMouseInterface = {
    0x378DE44C, 0x56EF, 0x11D1, {0xBC, 0x8C, 0x00, 0xA0, 0xC9, 0x14, 0x05, 0xDD}};

HotplugMonitor *g_monitor = nullptr;

// The interface name as 8-bit text. The system may hand a window of a
// Unicode class the wide form; its second byte is then 0.
std::string interfaceName(const DEV_BROADCAST_DEVICEINTERFACE_A *iface)
{
    const char *name = iface->dbcc_name;
    if (name[0] != 0 && name[1] == 0) {
        const auto *wide = reinterpret_cast<const wchar_t *>(name);
        std::string narrow;
        for (; *wide; ++wide)
            narrow += *wide < 0x80 ? char(*wide) : '?';
        return narrow;
    }
    return name;
}

void reportChange(WPARAM event, const DEV_BROADCAST_DEVICEINTERFACE_A *iface)
{
    if (!IsEqualGUID(iface->dbcc_classguid, kKeyboardInterface) &&
        !IsEqualGUID(iface->dbcc_classguid, kMouseInterface))
        return;
    const auto ids = vidPidFromInterfaceName(interfaceName(iface));
    if (!ids || !g_monitor)
        return;
    if (event == DBT_DEVICEARRIVAL)
        emit g_monitor->deviceChanged(true, ids->vid, ids->pid);
    else if (event == DBT_DEVICEREMOVECOMPLETE)
        emit g_monitor->deviceChanged(false, ids->vid, ids->pid);
}

LRESULT CALLBACK monitorWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DEVICECHANGE) {
        if (!lParam)
            return 0;
        const auto *header = reinterpret_cast<const DEV_BROADCAST_HDR *>(lParam);
        if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)
            reportChange(wParam, reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A *>(lParam));
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class WindowHotplugMonitor : public HotplugMonitor
{
public:
    WindowHotplugMonitor()
    {
        g_monitor = this;
        HINSTANCE module = GetModuleHandleA(nullptr);
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = monitorWindowProc;
        windowClass.hInstance = module;
        windowClass.lpszClassName = L"USBDeviceMonitor";
        if (!RegisterClassW(&windowClass)) {
            OutputDebugStringA("Failed to register window class");
            return;
        }
        // Never shown: it only receives the device-change messages.
        HWND window = CreateWindowExW(
            0, L"USBDeviceMonitor", L"USB Device Monitor", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, module, nullptr);
        if (!window) {
            OutputDebugStringA("Failed to create window.\n");
            return;
        }
        DEV_BROADCAST_DEVICEINTERFACE_A filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = kKeyboardInterface;
        if (!RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE))
            OutputDebugStringA("Failed to register device notification");
    }

    ~WindowHotplugMonitor() override
    {
        if (g_monitor == this)
            g_monitor = nullptr;
    }
};

} // namespace

std::unique_ptr<HotplugMonitor> createPlatformHotplugMonitor()
{
    return std::make_unique<WindowHotplugMonitor>();
}
