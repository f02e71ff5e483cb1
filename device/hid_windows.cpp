// HID access on Windows: SetupAPI lists the interfaces of the HID class,
// hid.dll (loaded at run time, so the program starts without it) reads
// attributes and capabilities and moves feature reports, and overlapped file
// I/O moves input and output reports.
#include "device/DevicePath.h"
#include "device/HidBackend.h"

#include <windows.h>

#include <setupapi.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The HID device interface class.
const GUID kHidInterfaceClass = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
// The control call reports how many bytes came back, which HidD_GetFeature, returning only success
// or failure, does not.
constexpr DWORD kIoctlHidGetFeature = 0x000B0192;
// Success is not zero here, so a status must be compared with this value and never tested as true
// or false.
constexpr LONG kHidpStatusSuccess = 0x00110000;
constexpr ULONG kProductChars = 99;
// How long closing a record waits for its cancelled read to come back.
constexpr DWORD kCancelWaitMs = 1000;

// The layouts hid.dll fills in (documented ABI of the HID class driver).
struct HidAttributes {
    ULONG Size;
    USHORT VendorID;
    USHORT ProductID;
    USHORT VersionNumber;
};

// getCaps fills the whole structure, so it must keep its full size of 32 USHORTs (5 + 17 + 10), 64
// bytes; a shorter one would let the call write past its end.
struct HidCaps {
    USHORT Usage;
    USHORT UsagePage;
    // The three lengths count the report ID byte, and are 0 for a kind of report the interface
    // does not have.
    USHORT InputReportByteLength;
    USHORT OutputReportByteLength;
    USHORT FeatureReportByteLength;
    USHORT Reserved[17];
    USHORT Counts[10]; // link collection nodes, button/value caps, data indices
};

struct HidPreparsedData;

// hid.dll and the ten functions the program needs of it; all must be there.
class HidLibrary
{
public:
    using GetAttributes = BOOLEAN(WINAPI *)(HANDLE, HidAttributes *);
    using GetString = BOOLEAN(WINAPI *)(HANDLE, PVOID, ULONG);
    using Feature = BOOLEAN(WINAPI *)(HANDLE, PVOID, ULONG);
    using GetIndexedString = BOOLEAN(WINAPI *)(HANDLE, ULONG, PVOID, ULONG);
    using GetPreparsedData = BOOLEAN(WINAPI *)(HANDLE, HidPreparsedData **);
    using FreePreparsedData = BOOLEAN(WINAPI *)(HidPreparsedData *);
    using GetCaps = LONG(WINAPI *)(HidPreparsedData *, HidCaps *);

    ~HidLibrary() { unload(); }

    // Loads the library unless it is loaded; a failed load is retried on the next call.
    bool load()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_module)
            return true;
        m_module = LoadLibraryA("hid.dll");
        if (!m_module)
            return false;
        // The chain stops at the first missing export, and the pointers found before it keep their
        // values although the module is freed. Callers must go by the result of load, not by a
        // pointer being set.
        const bool complete = resolve(getAttributes, "HidD_GetAttributes") &&
                              resolve(getSerialNumberString, "HidD_GetSerialNumberString") &&
                              resolve(getManufacturerString, "HidD_GetManufacturerString") &&
                              resolve(getProductString, "HidD_GetProductString") &&
                              resolve(setFeature, "HidD_SetFeature") &&
                              resolve(getFeature, "HidD_GetFeature") &&
                              resolve(getIndexedString, "HidD_GetIndexedString") &&
                              resolve(getPreparsedData, "HidD_GetPreparsedData") &&
                              resolve(freePreparsedData, "HidD_FreePreparsedData") &&
                              resolve(getCaps, "HidP_GetCaps");
        if (!complete) {
            FreeLibrary(m_module);
            m_module = nullptr;
        }
        return complete;
    }

    void unload()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_module)
            FreeLibrary(m_module);
        m_module = nullptr;
    }

    GetAttributes getAttributes = nullptr;
    GetString getSerialNumberString = nullptr;
    GetString getManufacturerString = nullptr;
    GetString getProductString = nullptr;
    Feature setFeature = nullptr;
    Feature getFeature = nullptr;
    GetIndexedString getIndexedString = nullptr;
    GetPreparsedData getPreparsedData = nullptr;
    FreePreparsedData freePreparsedData = nullptr;
    GetCaps getCaps = nullptr;

private:
    template <typename Function> bool resolve(Function &target, const char *name)
    {
        // Through the generic function pointer type: GetProcAddress returns
        // one signature for every export.
        using Generic = void (*)();
        target =
            reinterpret_cast<Function>(reinterpret_cast<Generic>(GetProcAddress(m_module, name)));
        return target != nullptr;
    }

    std::mutex m_mutex;
    HMODULE m_module = nullptr;
};

// The first conversion only measures, the second fills. With length -1 the text must end in a
// zero, which is counted too: "abc" measures 4 bytes and the last is dropped. An explicit length
// needs no zero, and a length of 0 gives an empty string.
std::string utf8(const wchar_t *text, int length = -1)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string result(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, &result[0], size, nullptr, nullptr);
    if (length < 0 && !result.empty())
        result.pop_back(); // the terminating zero
    return result;
}

// The system allocates the text and stores its address in the pointer, hence the cast of &text and
// the LocalFree. A code without a message gives an empty string.
std::string systemMessage(DWORD error)
{
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&text),
        0, nullptr);
    std::string message = length && text ? utf8(text, int(length)) : std::string();
    if (text)
        LocalFree(text);
    return message;
}

// One open interface and the owner of its handle and events. Input works through a read that may
// stay pending from one call to the next; writes and feature reads wait until their own request
// has ended.
class WinHidConnection : public HidConnection
{
public:
    // Takes the handle; both events must exist (see create).
    WinHidConnection(std::shared_ptr<HidLibrary> library, HANDLE handle,
                     const HidReportLengths &lengths, HANDLE readEvent, HANDLE ioEvent)
        : m_library(std::move(library)), m_handle(handle), m_lengths(lengths),
          m_readEvent(readEvent), m_ioEvent(ioEvent), m_read(std::make_unique<PendingRead>())
    {
    }

    // Null when the events cannot be created; the handle is closed then.
    static std::unique_ptr<WinHidConnection> create(std::shared_ptr<HidLibrary> library,
                                                    HANDLE handle, const HidReportLengths &lengths)
    {
        HANDLE readEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr); // auto-reset
        HANDLE ioEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!readEvent || !ioEvent) {
            if (readEvent)
                CloseHandle(readEvent);
            if (ioEvent)
                CloseHandle(ioEvent);
            CloseHandle(handle);
            return nullptr;
        }
        return std::make_unique<WinHidConnection>(std::move(library), handle, lengths, readEvent,
                                                  ioEvent);
    }

    ~WinHidConnection() override
    {
        // The last reference may go on another thread than the one that
        // started the read (the draw thread drops a record the main thread
        // read from): cancel every request on the handle, not only this
        // thread's, and never wait for the driver without limit.
        CancelIoEx(m_handle, nullptr);
        bool readDone = true;
        if (m_readPending) {
            // A cancelled read signals its event as well, so the wait ends as soon as the driver
            // lets go of it.
            readDone = WaitForSingleObject(m_readEvent, kCancelWaitMs) == WAIT_OBJECT_0;
            DWORD ignored = 0;
            if (readDone)
                GetOverlappedResult(m_handle, &m_read->overlapped, &ignored, FALSE);
        }
        CloseHandle(m_handle);
        if (!readDone) {
            // A driver that ignores the cancellation may still complete the
            // read into its buffer and signal its event: both stay allocated.
            m_read.release();
            m_readEvent = nullptr;
        }
        if (m_readEvent)
            CloseHandle(m_readEvent);
        CloseHandle(m_ioEvent);
    }

    HidReportLengths reportLengths() override { return m_lengths; }

    std::string productName() override
    {
        wchar_t name[kProductChars] = {};
        if (!m_library->getProductString(m_handle, name, sizeof name))
            return std::string();
        // utf8 reads up to a zero, so one is forced in case the name filled the buffer.
        name[kProductChars - 1] = 0;
        return utf8(name);
    }

    // Whether WriteFile finishes at once or leaves the request pending, the count comes from
    // GetOverlappedResult. That wait also keeps overlapped and the caller's data alive for as long
    // as the system uses them. Returns the bytes written, or -1 on failure.
    int write(const uint8_t *data, size_t length) override
    {
        OVERLAPPED overlapped = ioOverlapped();
        DWORD written = 0;
        if (!WriteFile(m_handle, data, DWORD(length), &written, &overlapped) &&
            GetLastError() != ERROR_IO_PENDING)
            return fail();
        // Writes wait for completion without a time-out.
        if (!GetOverlappedResult(m_handle, &overlapped, &written, TRUE))
            return fail();
        return int(written);
    }

    // Hands out one report per call: starts a read unless one is pending, then waits up to
    // timeoutMs. On a time-out the request goes on, so a report arriving between calls is not
    // lost: if a call with 10 ms returns 0 and the report comes 5 ms later, the next call returns
    // it at once. The system fills m_read's buffer and not data, which may be gone by then.
    int read(uint8_t *data, size_t length, int timeoutMs) override
    {
        if (!m_readPending && !startRead())
            return -1;
        // A time-out of 0 only polls; a negative one skips this wait and blocks in
        // GetOverlappedResult instead.
        if (timeoutMs >= 0 && WaitForSingleObject(m_readEvent, DWORD(timeoutMs)) != WAIT_OBJECT_0)
            return 0; // still pending: the next call collects it
        DWORD received = 0;
        const BOOL done = GetOverlappedResult(m_handle, &m_read->overlapped, &received, TRUE);
        // Cleared before the result is checked, so that after a failed read the next call starts a
        // new one.
        m_readPending = false;
        if (!done)
            return fail();
        // A caller's buffer that is too small gets the front of the report and the rest is
        // dropped: 64 bytes received into 20 return 20.
        const size_t count = std::min<size_t>(received, length);
        std::memcpy(data, m_read->buffer.data(), count);
        return int(count);
    }

    // HidD_SetFeature takes a pointer to writable memory, so a copy goes in. It reports no count;
    // success returns the length given.
    int setFeature(const uint8_t *data, size_t length) override
    {
        std::vector<uint8_t> report(data, data + length);
        if (!m_library->setFeature(m_handle, report.data(), ULONG(length)))
            return fail();
        return int(length);
    }

    // The handle is opened for overlapped I/O, so the request needs an OVERLAPPED even though the
    // call waits for it. Returns the size of the answer, which can be less than length, or -1.
    int getFeature(uint8_t *data, size_t length) override
    {
        OVERLAPPED overlapped = ioOverlapped();
        DWORD returned = 0;
        // Byte 0 names the report wanted; the same buffer takes the answer.
        if (!DeviceIoControl(m_handle, kIoctlHidGetFeature, data, DWORD(length), data,
                             DWORD(length), &returned, &overlapped) &&
            GetLastError() != ERROR_IO_PENDING)
            return fail();
        if (!GetOverlappedResult(m_handle, &overlapped, &returned, TRUE))
            return fail();
        return int(returned);
    }

    std::string lastError() override { return systemMessage(m_error); }

private:
    // write and getFeature share the one event, so two of these calls must not run at the same
    // time on a connection. Clearing it removes the signal the previous request left.
    OVERLAPPED ioOverlapped()
    {
        OVERLAPPED overlapped{};
        ResetEvent(m_ioEvent);
        overlapped.hEvent = m_ioEvent;
        return overlapped;
    }

    bool startRead()
    {
        // assign may move the memory, so this must not run while a read is pending. The buffer
        // holds a whole input report, as the HID driver demands; without input reports it is 1
        // byte, so that it is not empty.
        m_read->buffer.assign(m_lengths.input ? m_lengths.input : 1, 0);
        // A signal left from an earlier read would end the wait in read before the new report is
        // there.
        ResetEvent(m_readEvent);
        m_read->overlapped = OVERLAPPED{};
        m_read->overlapped.hEvent = m_readEvent;
        DWORD received = 0;
        if (!ReadFile(m_handle, m_read->buffer.data(), DWORD(m_read->buffer.size()), &received,
                      &m_read->overlapped)) {
            // Saved before CancelIo, which can change the last error.
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                CancelIo(m_handle);
                m_error = error;
                return false;
            }
        }
        // Also set when ReadFile finished at once: the event is signalled then too, and read
        // collects both cases the same way.
        m_readPending = true;
        return true;
    }

    // Must directly follow the failed call, since any system call in between can replace the error
    // code.
    int fail()
    {
        m_error = GetLastError();
        return -1;
    }

    // Keeps hid.dll loaded while the connection lives, even after the backend is gone.
    std::shared_ptr<HidLibrary> m_library;
    HANDLE m_handle;
    HidReportLengths m_lengths;
    HANDLE m_readEvent = nullptr;
    HANDLE m_ioEvent = nullptr; // writes and feature reads, never the pending read's
    // What the system writes to while a read is pending.
    struct PendingRead {
        OVERLAPPED overlapped{};
        std::vector<uint8_t> buffer;
    };
    // On the heap, so that the destructor can leave it to a driver that still uses it.
    std::unique_ptr<PendingRead> m_read;
    // True from startRead until read has collected the result; meanwhile the buffer and the
    // OVERLAPPED belong to the system.
    bool m_readPending = false;
    DWORD m_error = 0;
};

// Whether the set holds a device of setup class "HIDClass" with a driver key.
bool hasHidClassDevice(HDEVINFO set)
{
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!SetupDiEnumDeviceInfo(set, index, &device))
            return false;
        char setupClass[256] = {};
        if (!SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_CLASS, nullptr,
                                               reinterpret_cast<PBYTE>(setupClass),
                                               sizeof setupClass, nullptr))
            return false;
        if (std::strcmp(setupClass, "HIDClass") != 0)
            continue;
        char driver[256] = {};
        if (SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_DRIVER, nullptr,
                                              reinterpret_cast<PBYTE>(driver), sizeof driver,
                                              nullptr))
            return true;
    }
}

// The device paths of the HID interface class, present devices only.
std::vector<std::string> interfacePaths(bool requireHidClass)
{
    std::vector<std::string> paths;
    HDEVINFO set = SetupDiGetClassDevsA(&kHidInterfaceClass, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return paths;
    // A test of the whole set, not of each path: one matching device lets every interface through,
    // and without one the list is empty.
    const bool hidClass = !requireHidClass || hasHidClassDevice(set);
    for (DWORD index = 0; hidClass; ++index) {
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof iface;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kHidInterfaceClass, index, &iface))
            break;
        DWORD required = 0;
        if (!SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &required, nullptr) &&
            GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            continue;
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
            continue;
        std::vector<char> storage(required, 0);
        auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A *>(storage.data());
        // The size of the fixed structure, not of the storage with its longer path; the call fails
        // with another value.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, required, nullptr, nullptr))
            paths.emplace_back(detail->DevicePath);
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

class WinHidBackend : public HidBackend
{
public:
    WinHidBackend() : m_library(std::make_shared<HidLibrary>()) { m_library->load(); }

    std::vector<HidInterfaceInfo> enumerate(uint16_t vid, uint16_t pid) override
    {
        // Opened with no access rights: enough to read the attributes of
        // interfaces that others hold exclusively, such as keyboards.
        return scan(vid, pid, true, 0, FILE_FLAG_OVERLAPPED);
    }

    std::vector<HidInterfaceInfo> listPresent(uint16_t vid, uint16_t pid) override
    {
        // Needs read access, so interfaces that refuse it are left out of the list, unlike in
        // enumerate.
        return scan(vid, pid, false, GENERIC_READ, 0);
    }

    std::unique_ptr<HidConnection> open(const std::string &path) override
    {
        if (!m_library->load())
            return nullptr;
        HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return nullptr;
        HidPreparsedData *preparsed = nullptr;
        if (!m_library->getPreparsedData(handle, &preparsed)) {
            CloseHandle(handle);
            return nullptr;
        }
        HidCaps caps{};
        const LONG status = m_library->getCaps(preparsed, &caps);
        // Freed before the status is tested, so both ways out release it.
        m_library->freePreparsedData(preparsed);
        if (status != kHidpStatusSuccess) {
            CloseHandle(handle);
            return nullptr;
        }
        const HidReportLengths lengths{caps.InputReportByteLength, caps.OutputReportByteLength,
                                       caps.FeatureReportByteLength};
        return WinHidConnection::create(m_library, handle, lengths);
    }

private:
    // Opens each path just long enough to read its attributes, and skips those that cannot be
    // opened or read. A vid or pid of 0 matches any: 0x1234 with 0 finds all products of that
    // vendor.
    std::vector<HidInterfaceInfo> scan(uint16_t vid, uint16_t pid, bool requireHidClass,
                                       DWORD access, DWORD flags)
    {
        std::vector<HidInterfaceInfo> found;
        if (!m_library->load())
            return found;
        for (const std::string &path : interfacePaths(requireHidClass)) {
            HANDLE handle = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, flags, nullptr);
            if (handle == INVALID_HANDLE_VALUE)
                continue;
            HidAttributes attributes{};
            attributes.Size = sizeof attributes;
            const bool known = m_library->getAttributes(handle, &attributes);
            CloseHandle(handle);
            if (!known || (vid && vid != attributes.VendorID) ||
                (pid && pid != attributes.ProductID))
                continue;
            HidInterfaceInfo info;
            info.path = path;
            const VidPid ids = vidPidFromPath(path);
            info.vid = ids.vid;
            info.pid = ids.pid;
            info.releaseNumber = attributes.VersionNumber;
            info.instanceKey = instanceKeyFromPath(path);
            found.push_back(info);
        }
        return found;
    }

    std::shared_ptr<HidLibrary> m_library;
};

} // namespace

// Gives a backend even when hid.dll is missing; until a load succeeds it lists nothing and open
// returns null.
std::unique_ptr<HidBackend> createPlatformHidBackend()
{
    return std::make_unique<WinHidBackend>();
}
