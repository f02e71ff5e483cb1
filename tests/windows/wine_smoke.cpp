// Smoke run of the Windows backends on a Windows API without hardware: HID
// enumeration and open, the hot-plug window's message handling, the Core
// Audio steps of the loopback, the default-device notification hand-off and
// the processor name. Prints one line per case and "N passed, N failed".
#include "audio/CpuVendor.h"
#include "audio/LoopbackBackend.h"
#include "device/DeviceChangeWindow.h"
#include "device/HidBackend.h"

#include <windows.h>

#include <dbt.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// Generous: the machine running this may be loaded. Only a hang reaches it.
constexpr auto kHangLimit = std::chrono::seconds(10);
// The same limit as kHangLimit, for Win32 waits; change both together.
constexpr DWORD kHangLimitMs = 10000;
constexpr uint32_t kWrongEndpointType = 0x88890003; // AUDCLNT_E_WRONG_ENDPOINT_TYPE

// Plain integers suffice, as check is called on the main thread only; the helper threads just
// store results for it.
int g_passed = 0;
int g_failed = 0;

// Counts and prints one case. A failure does not end the run; the result is returned so that a
// caller can skip steps that depend on it.
bool check(bool ok, const std::string &what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    // Output to a pipe is buffered; without the flush, a crash or hang would swallow the lines
    // that show how far the run got.
    std::fflush(stdout);
    (ok ? g_passed : g_failed) += 1;
    return ok;
}

// Extra information, indented to line up with the case texts and not counted.
void note(const std::string &text)
{
    std::printf("     %s\n", text.c_str());
    std::fflush(stdout);
}

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// Threads that hang are left behind: the process ends with ExitProcess.
template <typename Function> bool finishesInTime(Function function)
{
    // Shared with the detached thread, which may still be running the function after this call has
    // given up on it.
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(function));
    std::future<void> done = task->get_future();
    // Detached rather than joined, since a join would hang along with the function. On a false
    // result the function is still running, so whatever it refers to has to outlive the caller.
    std::thread([task] { (*task)(); }).detach();
    return done.wait_for(kHangLimit) == std::future_status::ready;
}

// ---------------------------------------------------------------- HID

void hidCases()
{
    std::unique_ptr<HidBackend> backend = createPlatformHidBackend();
    // Wine adds its virtual devices while it starts up: give them a moment.
    std::vector<HidInterfaceInfo> found = backend->enumerate(0, 0);
    // Waits at most 50 times 200 ms, 10 s in all, and stops early at two interfaces. The check
    // below is content with one.
    for (int i = 0; i < 50 && found.size() < 2; ++i) {
        Sleep(200);
        found = backend->enumerate(0, 0);
    }
    check(!found.empty(), "HID enumeration lists " + std::to_string(found.size()) + " interfaces");
    for (const HidInterfaceInfo &info : found)
        note(info.path + " vid " + hex(info.vid) + " pid " + hex(info.pid));
    // Compares the number of entries, not the entries themselves.
    check(backend->listPresent(0, 0).size() == found.size(),
          "the lighter presence scan lists the same interfaces");

    std::unique_ptr<HidConnection> readable;
    for (const HidInterfaceInfo &info : found) {
        // An interface that does not open is passed over and not counted as a failure; the check
        // after the loop demands just one that opens and has input reports.
        std::unique_ptr<HidConnection> connection = backend->open(info.path);
        if (!connection)
            continue;
        const HidReportLengths lengths = connection->reportLengths();
        check(lengths.input || lengths.output || lengths.feature,
              "open " + info.path + ": report lengths in " + std::to_string(lengths.input) +
                  " out " + std::to_string(lengths.output) + " feature " +
                  std::to_string(lengths.feature));
        // Keeps the first connection suitable for the read test; the others close at the end of
        // their turn.
        if (!readable && lengths.input)
            readable = std::move(connection);
    }
    if (!check(readable != nullptr, "an interface with input reports opens"))
        return;

    // Nothing moves the virtual devices: the read times out and stays pending.
    uint8_t report[64] = {};
    check(readable->read(report, sizeof report, 20) == 0,
          "a read without input times out with 0, its request left pending");
    // The draw thread may drop the last reference to a record whose read the
    // main thread started: the destructor must cancel it all the same.
    HidConnection *raw = readable.release();
    // Ownership is given up above so that the delete can happen on the other thread. If cancelling
    // the read hangs, this case fails after the limit and the run goes on.
    check(finishesInTime([raw] { delete raw; }),
          "a record with a pending read is destroyed on another thread");
}

// ---------------------------------------------------------------- hot-plug

const GUID kKeyboardInterface = {
    0x884B96C3, 0x56EF, 0x11D1, {0xBC, 0x8C, 0x00, 0xA0, 0xC9, 0x14, 0x05, 0xDD}};
// Differs from the keyboard's class in the first field only, so that field has to be part of the
// comparison.
const GUID kMouseInterface = {
    0x378DE44C, 0x56EF, 0x11D1, {0xBC, 0x8C, 0x00, 0xA0, 0xC9, 0x14, 0x05, 0xDD}};
// Sent with the same name that is reported under the keyboard class, so only the class can be the
// reason for silence.
const GUID kHidInterface = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// One call of the monitor's callback. The comparison lets whole lists be checked, which covers the
// number and order of calls too.
struct Change {
    bool arrived;
    uint16_t vid;
    uint16_t pid;
    bool operator==(const Change &o) const
    {
        return arrived == o.arrived && vid == o.vid && pid == o.pid;
    }
};

// A device-interface broadcast as the system builds it, with the name in
// 8-bit or UTF-16 form.
std::vector<char> broadcast(const GUID &interfaceClass, const std::string &name, bool wide)
{
    // A zero byte after each character gives little-endian UTF-16, which holds for ASCII names
    // only.
    std::vector<char> nameBytes;
    for (char c : name) {
        nameBytes.push_back(c);
        if (wide)
            nameBytes.push_back(0);
    }
    nameBytes.insert(nameBytes.end(), wide ? 2 : 1, 0);
    // The name is a tail of variable length, so the size is counted from its offset and not from
    // sizeof, which includes padding. The fields before it take 28 bytes; "AB" in wide form adds 4
    // bytes and a 2-byte terminator, 34 in all.
    const size_t offset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
    std::vector<char> bytes(offset + nameBytes.size(), 0);
    auto *iface = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A *>(bytes.data());
    iface->dbcc_size = DWORD(bytes.size());
    iface->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    iface->dbcc_classguid = interfaceClass;
    std::memcpy(bytes.data() + offset, nameBytes.data(), nameBytes.size());
    return bytes;
}

void hotplugCases()
{
    const std::string name = "\\\\?\\HID#VID_1A2C&PID_9001&MI_00#7&2f5a3b1c&0&0000#"
                             "{884b96c3-56ef-11d1-bc8c-00a0c91405dd}";
    const std::string lower = "\\\\?\\hid#vid_04d9&pid_a0f8&mi_01#8&1&0&0000#{...}";
    // Declared before the windows because their callbacks refer to it.
    std::vector<Change> seen;
    // Kept outside the block to ask about the window after its owner is gone.
    void *firstHandle = nullptr;
    {
        DeviceChangeWindow window([&seen](bool arrived, uint16_t vid, uint16_t pid) {
            seen.push_back({arrived, vid, pid});
        });
        const HWND hwnd = static_cast<HWND>(window.nativeHandle());
        firstHandle = hwnd;
        check(hwnd != nullptr, "the hidden window is created");
        check(window.watching(), "the window is registered for keyboard interface notifications");
        if (!hwnd)
            return;

        // Only the common header is sent, with nothing behind it. The handler must look at the
        // device type before it reads the class or name, which would lie past the end of this
        // buffer.
        DEV_BROADCAST_HDR volume{};
        volume.dbch_size = sizeof volume;
        volume.dbch_devicetype = DBT_DEVTYP_VOLUME;
        struct Case {
            const char *what;
            WPARAM event;
            std::vector<char> message;
            std::vector<Change> expected;
        } cases[] = {
            {"arrival of a keyboard interface, 8-bit name",
             DBT_DEVICEARRIVAL,
             broadcast(kKeyboardInterface, name, false),
             {{true, 0x1A2C, 0x9001}}},
            {"removal of a keyboard interface, UTF-16 name",
             DBT_DEVICEREMOVECOMPLETE,
             broadcast(kKeyboardInterface, name, true),
             {{false, 0x1A2C, 0x9001}}},
            {"arrival of a mouse interface, lower-case markers",
             DBT_DEVICEARRIVAL,
             broadcast(kMouseInterface, lower, true),
             {{true, 0x04D9, 0xA0F8}}},
            {"another interface class is passed over",
             DBT_DEVICEARRIVAL,
             broadcast(kHidInterface, name, false),
             {}},
            {"another event (removal query) is passed over",
             DBT_DEVICEQUERYREMOVE,
             broadcast(kKeyboardInterface, name, false),
             {}},
            {"a name without vendor and product is passed over",
             DBT_DEVICEARRIVAL,
             broadcast(kKeyboardInterface, "\\\\?\\HID#KEYBOARD", false),
             {}},
            {"another device type (volume) is passed over",
             DBT_DEVICEARRIVAL,
             std::vector<char>(reinterpret_cast<char *>(&volume),
                               reinterpret_cast<char *>(&volume) + sizeof volume),
             {}},
        };
        for (const Case &c : cases) {
            seen.clear();
            // The window belongs to this thread, so SendMessageW runs its procedure directly: the
            // callback is through when the call returns, and no message loop or lock is needed.
            SendMessageW(hwnd, WM_DEVICECHANGE, c.event,
                         reinterpret_cast<LPARAM>(c.message.data()));
            check(seen == c.expected, std::string("hot-plug: ") + c.what);
        }
        seen.clear();
        const LRESULT result = SendMessageW(hwnd, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
        check(result == 0 && seen.empty(), "hot-plug: a message without structure returns 0");
    }
    check(!IsWindow(static_cast<HWND>(firstHandle)), "the monitor's window ends with it");
    WNDCLASSW info{};
    // Succeeds only if the class was unregistered, as a registered one would still be found by its
    // name.
    check(!GetClassInfoW(GetModuleHandleA(nullptr), L"USBDeviceMonitor", &info),
          "the monitor's window class ends with it");

    // Shows that the window class can be registered anew after it was removed.
    DeviceChangeWindow second([&seen](bool arrived, uint16_t vid, uint16_t pid) {
        seen.push_back({arrived, vid, pid});
    });
    check(second.nativeHandle() && second.watching(), "a second monitor watches again");
    // Lives at the same time as the second monitor, so one must not get in the way of the other's
    // window class.
    DeviceChangeWindow third([](bool, uint16_t, uint16_t) {});
    check(third.nativeHandle() != nullptr, "two monitors at once each have a window");
    seen.clear();
    const std::vector<char> arrival = broadcast(kKeyboardInterface, name, false);
    if (second.nativeHandle())
        SendMessageW(static_cast<HWND>(second.nativeHandle()), WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                     reinterpret_cast<LPARAM>(arrival.data()));
    check(seen.size() == 1, "each window reports to its own monitor");
}

// ---------------------------------------------------------------- Core Audio

// Wine has no loopback capture: the stream gets as far as Initialize and the
// capture client is refused as for a render-only endpoint.
bool failsAtTheKnownLimit(const LoopbackBackend &backend)
{
    // Read only after a step has returned false, as it describes the step that stopped.
    const StepFailure &failure = backend.lastFailure();
    note("stopped at \"" + failure.step + "\" with " + hex(failure.code));
    // Step and code must both match. A stop at an earlier step, or at this one for another reason,
    // still fails the case.
    return failure.step == LoopbackStep::GetService && failure.code == kWrongEndpointType;
}

// Whether the thread is outside any COM apartment: it can then enter the
// multithreaded one.
bool threadLeftWithoutApartment()
{
    // S_OK means the thread was in no apartment. S_FALSE means it was already in the multithreaded
    // one, and an error that it is in a single-threaded one. S_FALSE counts as success too and
    // needs its own CoUninitialize.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(hr))
        CoUninitialize();
    return hr == S_OK;
}

void audioCases()
{
    std::unique_ptr<LoopbackBackend> backend = createPlatformLoopbackBackend();
    bool probed = false;
    bool probeLeftApartment = false;
    // An apartment belongs to a thread, so probe and the question about it run together on a fresh
    // one, which leaves the main thread's state out of the result.
    std::thread([&] {
        probed = backend->probe();
        probeLeftApartment = threadLeftWithoutApartment();
    }).join();
    check(probed || failsAtTheKnownLimit(*backend),
          "probe: enumerator, default endpoint, client, mix format and Initialize succeed");
    check(probeLeftApartment, "probe: the COM apartment it entered is left again");

    // Written on the handler's thread and read on this one, hence atomic.
    std::atomic<int> changes{0};
    std::atomic<DWORD> handlerThread{0};
    // Starts with a value the check below rejects, so a handler that never ran cannot pass.
    std::atomic<HRESULT> handlerApartment{E_FAIL};
    // Both events are manual-reset: once set they stay set, so the second run of the handler
    // passes the gate without another signal.
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const bool initialised = backend->initDeviceEnumerator([&]() -> long {
        handlerThread = GetCurrentThreadId();
        // A probe of the thread the backend provides: S_FALSE says it was already in the
        // multithreaded apartment. The extra entry is undone at once.
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (SUCCEEDED(hr))
            CoUninitialize();
        handlerApartment = hr;
        ++changes;
        // Set after the values above are stored, so whoever waits for this event can read them.
        SetEvent(entered);
        // Longer than the notification is given to return.
        WaitForSingleObject(gate, 3 * kHangLimitMs);
        return 0;
    });
    if (!check(initialised && backend->hasDevice(),
               "enumerator, notification registration and default endpoint"))
        note("\"" + backend->lastFailure().step + "\" " + hex(backend->lastFailure().code));

    const bool opened = backend->openCapture();
    check(opened || failsAtTheKnownLimit(*backend),
          "open: client, endpoint volume, mix format and Initialize succeed");
    // Expected even when openCapture stopped at the known limit: the client exists by then, and
    // the mix format is read through the same backend next.
    check(backend->hasAudioClient(), "open: the audio client is kept");
    const StreamFormat format = backend->mixFormat();
    note("mix format tag " + std::to_string(format.formatTag) + ", " +
         std::to_string(format.channels) + " channels, " + std::to_string(format.sampleRate) +
         " Hz, " + std::to_string(format.bitsPerSample) + " bits");
    // Tag 1 is PCM and 3 is IEEE float; the extensible tag that Windows often reports for a mix
    // format must have been resolved into one of them.
    check((format.formatTag == 1 || format.formatTag == 3) && format.channels > 0 &&
              format.blockAlign > 0,
          "open: the mix format is read and its tag normalised");
    backend->closeCapture();
    check(!backend->hasAudioClient() && !backend->hasCaptureClient(), "close releases the stream");

    // The system calls the notification interface on its own thread, which
    // must not block there: the change is handed to a thread of the backend.
    auto *client = dynamic_cast<IMMNotificationClient *>(backend.get());
    if (!check(client != nullptr, "the backend is the notification client"))
        return;
    // Kept apart from this frame: a notification that hangs outlives it.
    struct Notification {
        std::atomic<DWORD> thread{0};
        std::atomic<bool> leftApartment{false};
    };
    auto notification = std::make_shared<Notification>();
    // The shared pointer is captured by value, so a thread that outlasts the limit still writes to
    // valid memory.
    const bool returned = finishesInTime([client, notification] {
        notification->thread = GetCurrentThreadId();
        // Called directly, as the system would do it; the device id is made up.
        client->OnDefaultDeviceChanged(eRender, eConsole, L"{0.0.0.00000000}.{smoke}");
        notification->leftApartment = threadLeftWithoutApartment();
    });
    check(returned, "default-device change: the notification returns while the change is handled");
    // After a hang the flag was never written, so the case is let through instead of reporting the
    // same failure twice.
    check(!returned || notification->leftApartment,
          "default-device change: the notification thread's apartment is left as it was");
    // A notification that handles the change itself would be stuck at the gate inside the handler.
    if (!returned)
        SetEvent(gate); // let the blocked notification go
    const DWORD notifier = notification->thread;
    check(WaitForSingleObject(entered, kHangLimitMs) == WAIT_OBJECT_0,
          "default-device change: the capture object's handler runs");
    check(handlerThread != 0 && handlerThread != notifier,
          "default-device change: the handler runs on another thread than the notification");
    check(handlerApartment == S_FALSE,
          "default-device change: the handler runs in the multithreaded apartment");
    // Changes while the handler still works are not lost; a burst is one more run.
    client->OnDefaultDeviceChanged(eRender, eMultimedia, L"a");
    // Both calls come while the first run is still held at the gate. They are merged: 1 run under
    // way plus 1 for the burst makes 2, not 3.
    client->OnDefaultDeviceChanged(eCapture, eConsole, L"b");
    SetEvent(gate);
    // Waits up to 100 times 50 ms for the second run; the sleep after it gives a surplus third run
    // time to show up.
    for (int i = 0; i < 100 && changes < 2; ++i)
        Sleep(50);
    Sleep(200);
    check(changes == 2, "default-device change: changes during the handler give one more run (" +
                            std::to_string(changes.load()) + " runs)");

    backend->shutdown();
    // Read after shutdown, so that a run finishing during it is not mistaken for a late one.
    const int before = changes;
    client->OnDefaultDeviceChanged(eRender, eConsole, L"c");
    Sleep(200);
    check(changes == before, "after shutdown no change reaches the handler");
    // Closed only after shutdown, because the handler uses both handles.
    CloseHandle(entered);
    CloseHandle(gate);
}

// ---------------------------------------------------------------- CPU

void cpuCases()
{
    const std::string vendor = processorVendor();
    const std::string name = processorName();
    note("processor: " + vendor + ", " + name);
    // The cpuid instruction returns the vendor in three registers of 4 bytes, hence exactly 12
    // characters.
    check(vendor.size() == 12 && !name.empty(), "cpuid gives the processor's vendor and name");
}

} // namespace

// Runs the groups one after the other on the main thread; the exit code is 1 if a single case
// failed, so a script need not read the output.
int main()
{
    std::printf("# HID\n");
    hidCases();
    std::printf("# hot-plug window\n");
    hotplugCases();
    std::printf("# Core Audio\n");
    audioCases();
    std::printf("# processor\n");
    cpuCases();
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    // The process ends without the normal return from main, so the summary is flushed by hand.
    std::fflush(stdout);
    // Threads stuck in a hang stay behind; end the process regardless.
    ExitProcess(g_failed ? 1 : 0);
}
