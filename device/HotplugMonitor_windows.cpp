// Keyboard interfaces coming and going, from the device-change messages of a
// hidden window. The window belongs to the main thread, whose Qt event loop
// dispatches its messages, so deviceChanged is emitted on the main thread.
#include "device/DeviceChangeWindow.h"
#include "device/HotplugMonitor.h"

namespace {

class WindowHotplugMonitor : public HotplugMonitor
{
public:
    WindowHotplugMonitor()
        : window_([this](bool arrived, uint16_t vid, uint16_t pid) {
              emit deviceChanged(arrived, vid, pid);
          })
    {
    }

private:
    DeviceChangeWindow window_;
};

} // namespace

std::unique_ptr<HotplugMonitor> createPlatformHotplugMonitor()
{
    return std::make_unique<WindowHotplugMonitor>();
}
