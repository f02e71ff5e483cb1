// Loopback capture through Windows Core Audio: a shared-mode loopback stream
// on the default render endpoint (eConsole role), with the endpoint's mute
// state, and the endpoint notifications for default-device changes.
//
// COM: the interfaces are created on the capture object's control thread
// (its start-up task), which initialises its apartment here; the capture
// thread uses them as they are.
//
// Default-device changes: the system calls OnDefaultDeviceChanged on its own
// notification thread, which must not block, and must not release the last
// reference to a device there. The callback only records the change; the
// backend's change thread runs the capture object's handler, which stops the
// capture and reopens the stream.
#include "audio/LoopbackBackend.h"

#include <windows.h>

#include <audioclient.h>
#include <endpointvolume.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>

#include <thread>

namespace {

constexpr REFERENCE_TIME kBufferDuration = 1000000; // 100 ms in 100-ns units
constexpr DWORD kStreamFlags = AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_EVENTCALLBACK;

template <typename T> void releaseInterface(T *&p)
{
    if (p)
        p->Release();
    p = nullptr;
}

// The format tag the analysis understands: 1 for integer PCM, 3 for float,
// 0xFF for any other extensible sub-format, otherwise the tag's low byte.
uint16_t normalisedTag(const WAVEFORMATEX *format)
{
    if (format->wFormatTag != WAVE_FORMAT_EXTENSIBLE)
        return format->wFormatTag & 0xFF;
    const auto *ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE *>(format);
    if (IsEqualGUID(ext->SubFormat, KSDATAFORMAT_SUBTYPE_PCM))
        return 1;
    if (IsEqualGUID(ext->SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT))
        return 3;
    return 0xFF;
}

class WasapiLoopback : public LoopbackBackend, public IMMNotificationClient
{
public:
    WasapiLoopback()
    {
        wakeEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        changeEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr); // auto-reset
        stopEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~WasapiLoopback() override
    {
        shutdown();
        closeCapture();
        releaseInterface(device_);
        releaseInterface(enumerator_);
        for (HANDLE event : {wakeEvent_, changeEvent_, stopEvent_})
            if (event)
                CloseHandle(event);
    }

    // LoopbackBackend
    bool probe() override;
    bool initDeviceEnumerator(DeviceChangeHandler onDefaultChange) override;
    bool selectDefaultDevice() override;
    bool hasDevice() const override { return device_ != nullptr; }
    bool openCapture() override;
    void closeCapture() override;
    bool hasAudioClient() const override { return client_ != nullptr; }
    bool hasCaptureClient() const override { return capture_ != nullptr; }
    StreamFormat mixFormat() const override { return format_; }
    bool waitForPacket(int timeoutMs) override;
    bool getBuffer(const uint8_t *&data, uint32_t &frames) override;
    void releaseBuffer(uint32_t frames) override { capture_->ReleaseBuffer(frames); }
    bool isMuted() override;
    void wake() override { SetEvent(wakeEvent_); }
    void shutdown() override;

    // IUnknown: the object lives as long as the capture object; counting is
    // not used.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override
    {
        if (riid == __uuidof(IMMNotificationClient)) {
            *object = static_cast<IMMNotificationClient *>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    // IMMNotificationClient: only a change of the default device matters, of
    // any flow and role. Called on the system's notification thread.
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override
    {
        return S_OK;
    }
    // Changes that arrive while the handler still runs are handled once more
    // after it; the capture object's debounce decides what a repeat does.
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override
    {
        if (changeEvent_)
            SetEvent(changeEvent_);
        return S_OK;
    }

private:
    bool activateStream(IMMDevice *device, IAudioClient *&client, IAudioCaptureClient *&capture,
                        WAVEFORMATEX *&format);
    void changeLoop();

    DeviceChangeHandler handler_;
    std::thread changeThread_;
    HANDLE changeEvent_ = nullptr;
    HANDLE stopEvent_ = nullptr;
    bool registered_ = false;
    IMMDeviceEnumerator *enumerator_ = nullptr;
    IMMDevice *device_ = nullptr;
    IAudioClient *client_ = nullptr;
    IAudioCaptureClient *capture_ = nullptr;
    IAudioEndpointVolume *volume_ = nullptr;
    WAVEFORMATEX *mixFormat_ = nullptr;
    StreamFormat format_;
    HANDLE bufferEvent_ = nullptr;
    HANDLE wakeEvent_ = nullptr;
};

// Initialises a loopback stream on the device exactly as the capture uses
// it; shared by the probe and openCapture.
bool WasapiLoopback::activateStream(IMMDevice *device, IAudioClient *&client,
                                    IAudioCaptureClient *&capture, WAVEFORMATEX *&format)
{
    HRESULT hr = device->Activate(__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr,
                                  reinterpret_cast<void **>(&client));
    if (FAILED(hr))
        return fail(LoopbackStep::ActivateClient, uint32_t(hr));
    hr = client->GetMixFormat(&format);
    if (FAILED(hr))
        return fail(LoopbackStep::GetMixFormat, uint32_t(hr));
    hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, kStreamFlags, kBufferDuration, 0, format,
                            nullptr);
    if (FAILED(hr))
        return fail(LoopbackStep::Initialize, uint32_t(hr));
    hr = client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void **>(&capture));
    if (FAILED(hr))
        return fail(LoopbackStep::GetService, uint32_t(hr));
    return true;
}

uint32_t lastErrorCode()
{
    return uint32_t(HRESULT_FROM_WIN32(GetLastError()));
}

// The probe leaves the calling thread's apartment as it found it.
bool WasapiLoopback::probe()
{
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr))
        return fail(LoopbackStep::CoInitialize, uint32_t(hr));
    IMMDeviceEnumerator *enumerator = nullptr;
    IMMDevice *device = nullptr;
    IAudioClient *client = nullptr;
    IAudioCaptureClient *capture = nullptr;
    WAVEFORMATEX *format = nullptr;
    HANDLE event = nullptr;
    bool ok = false;
    hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                          __uuidof(IMMDeviceEnumerator), reinterpret_cast<void **>(&enumerator));
    if (FAILED(hr)) {
        fail(LoopbackStep::CreateEnumerator, uint32_t(hr));
    } else if (FAILED(hr = enumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, &device))) {
        fail(LoopbackStep::DefaultEndpoint, uint32_t(hr));
    } else {
        event = CreateEventExA(nullptr, nullptr, 0, SYNCHRONIZE | EVENT_MODIFY_STATE);
        if (!event)
            fail(LoopbackStep::NewEvent, lastErrorCode());
        ok = event && activateStream(device, client, capture, format);
    }
    releaseInterface(capture);
    if (client)
        client->Stop();
    releaseInterface(client);
    if (format)
        CoTaskMemFree(format);
    releaseInterface(device);
    releaseInterface(enumerator);
    if (event)
        CloseHandle(event);
    CoUninitialize();
    return ok;
}

bool WasapiLoopback::initDeviceEnumerator(DeviceChangeHandler onDefaultChange)
{
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr))
        return fail(LoopbackStep::CoInitialize, uint32_t(hr));
    hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                          __uuidof(IMMDeviceEnumerator), reinterpret_cast<void **>(&enumerator_));
    if (FAILED(hr))
        return fail(LoopbackStep::CreateEnumerator, uint32_t(hr));
    if (!changeEvent_ || !stopEvent_)
        return fail(LoopbackStep::NewEvent, uint32_t(E_OUTOFMEMORY));
    if (!changeThread_.joinable()) {
        handler_ = std::move(onDefaultChange);
        changeThread_ = std::thread([this] { changeLoop(); });
    }
    hr = enumerator_->RegisterEndpointNotificationCallback(this);
    if (FAILED(hr))
        return fail(LoopbackStep::RegisterNotification, uint32_t(hr));
    registered_ = true;
    return selectDefaultDevice();
}

void WasapiLoopback::changeLoop()
{
    // The handler reopens the stream with COM calls from here. The
    // multithreaded apartment: this thread pumps no window messages. It is
    // left again when the thread ends.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const HANDLE events[2] = {stopEvent_, changeEvent_};
    while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
        handler_();
    if (SUCCEEDED(com))
        CoUninitialize();
}

bool WasapiLoopback::selectDefaultDevice()
{
    releaseInterface(device_);
    if (!enumerator_)
        return fail(LoopbackStep::DefaultEndpoint, uint32_t(E_POINTER));
    const HRESULT hr = enumerator_->GetDefaultAudioEndpoint(eRender, eConsole, &device_);
    if (FAILED(hr))
        return fail(LoopbackStep::DefaultEndpoint, uint32_t(hr));
    return true;
}

bool WasapiLoopback::openCapture()
{
    if (!device_)
        return false;
    closeCapture();
    bufferEvent_ = CreateEventExA(nullptr, nullptr, 0, SYNCHRONIZE | EVENT_MODIFY_STATE);
    if (!bufferEvent_)
        return fail(LoopbackStep::NewEvent, lastErrorCode());
    HRESULT hr = device_->Activate(__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr,
                                   reinterpret_cast<void **>(&client_));
    if (FAILED(hr))
        return fail(LoopbackStep::ActivateClient, uint32_t(hr));
    hr = device_->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr,
                           reinterpret_cast<void **>(&volume_));
    if (FAILED(hr))
        return fail(LoopbackStep::ActivateVolume, uint32_t(hr));
    hr = client_->GetMixFormat(&mixFormat_);
    if (FAILED(hr))
        return fail(LoopbackStep::GetMixFormat, uint32_t(hr));
    hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, kStreamFlags, kBufferDuration, 0, mixFormat_,
                             nullptr);
    if (FAILED(hr))
        return fail(LoopbackStep::Initialize, uint32_t(hr));
    format_ = {normalisedTag(mixFormat_), mixFormat_->nChannels,
               uint32_t(mixFormat_->nSamplesPerSec), mixFormat_->wBitsPerSample,
               mixFormat_->nBlockAlign};
    hr = client_->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void **>(&capture_));
    if (FAILED(hr))
        return fail(LoopbackStep::GetService, uint32_t(hr));
    UINT32 bufferFrames = 0;
    client_->GetBufferSize(&bufferFrames);
    hr = client_->SetEventHandle(bufferEvent_);
    if (FAILED(hr))
        return fail(LoopbackStep::SetEventHandle, uint32_t(hr));
    hr = client_->Start();
    if (FAILED(hr))
        return fail(LoopbackStep::Start, uint32_t(hr));
    return true;
}

void WasapiLoopback::closeCapture()
{
    if (bufferEvent_)
        CloseHandle(bufferEvent_);
    bufferEvent_ = nullptr;
    if (client_) {
        client_->Stop();
        client_->Reset();
    }
    releaseInterface(capture_);
    releaseInterface(client_);
    releaseInterface(volume_);
    if (mixFormat_)
        CoTaskMemFree(mixFormat_);
    mixFormat_ = nullptr;
    format_ = StreamFormat{};
}

// The stream signals its event once per device period; a packet that is
// already waiting needs no wait at all.
bool WasapiLoopback::waitForPacket(int timeoutMs)
{
    UINT32 next = 0;
    if (capture_ && SUCCEEDED(capture_->GetNextPacketSize(&next)) && next > 0)
        return true;
    HANDLE events[2];
    DWORD count = 0;
    if (wakeEvent_)
        events[count++] = wakeEvent_;
    const DWORD bufferIndex = count;
    if (bufferEvent_)
        events[count++] = bufferEvent_;
    if (count == 0) {
        // Without any event the loop still keeps its pace instead of spinning.
        Sleep(DWORD(timeoutMs));
        return false;
    }
    const DWORD result = WaitForMultipleObjects(count, events, FALSE, DWORD(timeoutMs));
    return bufferEvent_ && result == WAIT_OBJECT_0 + bufferIndex;
}

bool WasapiLoopback::getBuffer(const uint8_t *&data, uint32_t &frames)
{
    data = nullptr;
    frames = 0;
    if (!capture_)
        return true;
    BYTE *buffer = nullptr;
    UINT32 count = 0;
    DWORD flags = 0;
    const HRESULT hr = capture_->GetBuffer(&buffer, &count, &flags, nullptr, nullptr);
    if (FAILED(hr) || hr == AUDCLNT_S_BUFFER_EMPTY)
        return true;
    if (!buffer && count > 0) {
        capture_->ReleaseBuffer(count);
        return false;
    }
    data = buffer;
    frames = count;
    return true;
}

bool WasapiLoopback::isMuted()
{
    BOOL muted = FALSE;
    if (volume_)
        volume_->GetMute(&muted);
    return muted != FALSE;
}

void WasapiLoopback::shutdown()
{
    if (registered_ && enumerator_)
        enumerator_->UnregisterEndpointNotificationCallback(this);
    registered_ = false;
    if (changeThread_.joinable()) {
        // A handler still running finishes first.
        SetEvent(stopEvent_);
        changeThread_.join();
    }
    handler_ = nullptr;
}

} // namespace

std::unique_ptr<LoopbackBackend> createPlatformLoopbackBackend()
{
    return std::make_unique<WasapiLoopback>();
}
