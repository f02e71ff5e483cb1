/*
 * Turns the system's device-change messages into calls of the owner's handler. The constructor
 * registers the class, creates a window that carries the object's address in its user data, and
 * then asks for interface notifications. The window procedure fetches that address for each
 * interface message, and the handler runs only once class, event and ids have passed the checks.
 */
#include "device/DeviceChangeWindow.h"

#include "device/DevicePath.h"

#include <windows.h>

#include <dbt.h>

#include <cstddef>

namespace {

const GUID kKeyboardInterface = {
    0x884B96C3, 0x56EF, 0x11D1, {0xBC, 0x8C, 0x00, 0xA0, 0xC9, 0x14, 0x05, 0xDD}};
const GUID kMouseInterface = {
    0x378DE44C, 0x56EF, 0x11D1, {0xBC, 0x8C, 0x00, 0xA0, 0xC9, 0x14, 0x05, 0xDD}};
const wchar_t kClassName[] = L"USBDeviceMonitor";

// The interface name's bytes: the structure's size bounds them.
std::string interfaceName(const DEV_BROADCAST_DEVICEINTERFACE_A *iface)
{
    // A dbcc_size no greater than the offset of the name gives length 0; the plain unsigned
    // subtraction would wrap to a huge length.
    const size_t offset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
    const size_t size = iface->dbcc_size > offset ? iface->dbcc_size - offset : 0;
    return deviceInterfaceName(iface->dbcc_name, size);
}

} // namespace

struct DeviceChangeWindowAccess {
    static void report(DeviceChangeWindow *owner, WPARAM event,
                       const DEV_BROADCAST_DEVICEINTERFACE_A *iface)
    {
        if (!IsEqualGUID(iface->dbcc_classguid, kKeyboardInterface) &&
            !IsEqualGUID(iface->dbcc_classguid, kMouseInterface))
            return;
        if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE)
            return;
        // Without a vendor and product id in the name there is nothing to report. The owner is
        // null once the destructor has cleared the user data.
        const auto ids = vidPidFromInterfaceName(interfaceName(iface));
        if (!ids || !owner || !owner->handler_)
            return;
        owner->handler_(event == DBT_DEVICEARRIVAL, ids->vid, ids->pid);
    }

    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // Sent while CreateWindowExW is still running; lpCreateParams is the object pointer given
        // there as last argument, so later messages find their owner.
        if (message == WM_NCCREATE) {
            const auto *create = reinterpret_cast<const CREATESTRUCTW *>(lParam);
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        } else if (message == WM_DEVICECHANGE) {
            // Events such as DBT_DEVNODES_CHANGED carry no structure, so there is no header to
            // read.
            if (!lParam)
                return 0;
            auto *owner =
                reinterpret_cast<DeviceChangeWindow *>(GetWindowLongPtrW(window, GWLP_USERDATA));
            // Device broadcast structures share this header; its type must be checked before the
            // cast to the larger interface structure.
            const auto *header = reinterpret_cast<const DEV_BROADCAST_HDR *>(lParam);
            if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)
                report(owner, wParam,
                       reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A *>(lParam));
        }
        // WM_NCCREATE has to get here as well: a zero result for it would make the window creation
        // fail.
        return DefWindowProcW(window, message, wParam, lParam);
    }
};

DeviceChangeWindow::DeviceChangeWindow(Handler handler) : handler_(std::move(handler))
{
    HINSTANCE module = GetModuleHandleA(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DeviceChangeWindowAccess::windowProc;
    windowClass.hInstance = module;
    windowClass.lpszClassName = kClassName;
    // Another monitor of this process may hold the class already; its
    // procedure is this one, so the class serves both.
    if (!RegisterClassW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        OutputDebugStringA("Failed to register window class");
        return;
    }
    // Never shown: it only receives the device-change messages.
    HWND window = CreateWindowExW(0, kClassName, L"USB Device Monitor", WS_OVERLAPPEDWINDOW,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  nullptr, nullptr, module, this);
    if (!window) {
        OutputDebugStringA("Failed to create window.\n");
        return;
    }
    // Stored only after creation succeeded, so after an earlier return both handles stay null and
    // the destructor skips their release.
    window_ = window;
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kKeyboardInterface;
    notification_ = RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (!notification_)
        OutputDebugStringA("Failed to register device notification");
}

DeviceChangeWindow::~DeviceChangeWindow()
{
    // The registration names the window as its recipient, so it ends while that window still
    // exists.
    if (notification_)
        UnregisterDeviceNotification(static_cast<HDEVNOTIFY>(notification_));
    if (window_) {
        // Messages still on their way find no owner.
        SetWindowLongPtrW(static_cast<HWND>(window_), GWLP_USERDATA, 0);
        DestroyWindow(static_cast<HWND>(window_));
    }
    // Fails while another monitor's window still uses the class; the last
    // one removes it, so a later monitor registers it afresh.
    UnregisterClassW(kClassName, GetModuleHandleA(nullptr));
}
