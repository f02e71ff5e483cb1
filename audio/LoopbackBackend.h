#pragma once

// The audio system behind the capture object: one implementation per platform
// (loopback_pulse.cpp, loopback_wasapi.cpp) plus an audio file played in real
// time (loopback_file.cpp). The capture object holds the state machine; a
// backend only performs the steps below.
//
// Threads: probe, initDeviceEnumerator, selectDefaultDevice, openCapture and
// closeCapture are called by the capture object under its control mutex (its
// control thread or the backend's own notification thread), never on the main
// thread: a sound server may take as long as it likes to answer. waitForPacket, getBuffer,
// releaseBuffer and isMuted are called by the capture thread, or by the
// display engine on that same thread; they never block longer than the time-out
// given to waitForPacket. setReading, outputPlaying and waitForPlaying are
// called by the capture thread. wake() may be called from any thread.
//
// Failures: a step that fails returns false and leaves its name and the
// system's result code in lastFailure(); the capture object writes the log
// line "<step> Fail <code in lower-case hexadecimal>". Each backend names its
// steps after its own system's calls (the Core Audio names below, the
// PulseAudio library's functions, libsndfile's sf_open).
//
// A backend whose audio system or device is not there keeps watching for it
// once initDeviceEnumerator has been called, failed or not (as far as the
// system can tell it), and reports its arrival as a default-device change.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Sample layout of the open stream. Format tag 1 is integer PCM, 3 is IEEE
// float; any other tag (0xFF for an unrecognised extensible sub-format) is
// refused by the analysis.
struct StreamFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t bitsPerSample = 0;
    uint16_t blockAlign = 0;
};

struct StepFailure {
    std::string step;
    uint32_t code = 0;
};

// Names of the failing Core Audio steps, as the log shows them.
namespace LoopbackStep {
inline constexpr const char *CoInitialize = "CoInitialize(NULL)";
inline constexpr const char *CreateEnumerator = "CoCreateInstance ";
inline constexpr const char *RegisterNotification = "RegisterEndpointNotificationCallback";
inline constexpr const char *DefaultEndpoint = "GetDefaultAudioEndpoint";
inline constexpr const char *ActivateClient = "DefaultEndpoint->Activate ";
inline constexpr const char *ActivateVolume = "DefaultEndpoint->Activate IAudioEndpointVolume";
inline constexpr const char *GetMixFormat = "pAudioClient->GetMixFormat";
inline constexpr const char *Initialize = "pAudioClient->Initialize";
inline constexpr const char *GetService = "pAudioClient->GetService";
inline constexpr const char *SetEventHandle = "pAudioClient->SetEventHandle";
inline constexpr const char *Start = "pAudioClient->Start";
inline constexpr const char *NewEvent = "CreateEventEx";
} // namespace LoopbackStep

class LoopbackBackend
{
public:
    // Returns 0 when the change was handled, 1 when it was ignored (a repeat
    // within the debounce time); a backend may pass this on to the system.
    using DeviceChangeHandler = std::function<long()>;

    virtual ~LoopbackBackend() = default;

    // Opens a loopback stream on the default output device and closes it
    // again; true when every step succeeded. Logs nothing.
    virtual bool probe() = 0;

    // Connects to the audio system, registers for default-device changes
    // (onDefaultChange is then called on a thread of the backend, never on the
    // capture thread) and selects the default output device.
    virtual bool initDeviceEnumerator(DeviceChangeHandler onDefaultChange) = 0;
    // Selects the current default output device for the next openCapture.
    virtual bool selectDefaultDevice() = 0;
    virtual bool hasDevice() const = 0;

    // Opens and starts the loopback stream on the selected device, closing a
    // stream that is still open first. On failure the parts obtained so far
    // stay in place, as hasAudioClient/hasCaptureClient show.
    virtual bool openCapture() = 0;
    // Stops, resets and releases the stream.
    virtual void closeCapture() = 0;
    virtual bool hasAudioClient() const = 0;
    virtual bool hasCaptureClient() const = 0;
    virtual StreamFormat mixFormat() const = 0;

    // Waits up to timeoutMs for a packet; true when one is waiting. Returns
    // early after wake().
    virtual bool waitForPacket(int timeoutMs) = 0;
    // The next packet, held until releaseBuffer: frames is 0 when none is
    // waiting (nothing is then held). False when the stream is broken (no
    // data although frames > 0).
    //
    // One packet at a time, and never across a wait: a caller (the capture
    // loop, the display engine's tick) releases each packet before it asks
    // for the next one and before it calls waitForPacket or anything else
    // that may block. A backend in turn keeps none of the audio system's
    // buffers once releaseBuffer has returned: a sound server that dies
    // while one of its buffers is still held can stall the library's own
    // clean-up, and with it the capture thread.
    virtual bool getBuffer(const uint8_t *&data, uint32_t &frames) = 0;
    virtual void releaseBuffer(uint32_t frames) = 0;
    virtual bool isMuted() = 0;
    // Makes waitForPacket and waitForPlaying return at once, now or at their
    // next call.
    virtual void wake() = 0;
    // The capture thread starts reading (Read) or stops: for a while (Pause:
    // no effect, or a client drives the keys) or until something plays (Rest:
    // nothing plays now, and a backend may get ready to hand out the next
    // sound sooner). A server that pushes audio into the process is told to
    // hold it meanwhile, so an open stream costs nothing while nobody reads.
    // False when the stream could not be paused or resumed: the backend has
    // then asked for it to be reopened (reported as a default-device change),
    // and failure names the step.
    enum class ReadMode { Read, Pause, Rest };
    virtual bool setReading(ReadMode mode, StepFailure &failure)
    {
        (void)mode;
        (void)failure;
        return true;
    }
    // Whether anything plays to the device captured, as the audio system
    // tells: a stream that is connected to it and not paused. A backend that
    // cannot tell always says true, and its stream is read all the time.
    virtual bool outputPlaying() { return true; }
    // Waits up to timeoutMs for outputPlaying() to become true; returns early
    // after wake(). For the capture thread while it does not read.
    virtual void waitForPlaying(int timeoutMs) { (void)timeoutMs; }

    // Ends the backend's own threads: no default-device change is reported
    // afterwards. The stream stays open until destruction.
    virtual void shutdown() = 0;

    const StepFailure &lastFailure() const { return failure_; }

protected:
    bool fail(const char *step, uint32_t code)
    {
        failure_ = {step, code};
        return false;
    }

private:
    StepFailure failure_;
};

// The source chosen for this run: the demo's audio once useDemoAudio has
// been called; else KYREX_AUDIO_SOURCE=file:/path plays that file; otherwise
// the platform's loopback of the default output device.
std::unique_ptr<LoopbackBackend> createLoopbackBackend();
std::unique_ptr<LoopbackBackend> createPlatformLoopbackBackend();
// An audio file (WAV, FLAC, Ogg) delivered as 32-bit float in 10 ms packets in
// real time from the moment the stream opens, then silence, or with repeat
// from the start again without a gap.
std::unique_ptr<LoopbackBackend> createFileLoopbackBackend(const std::string &path,
                                                           bool repeat = false);
// True when the file opens as audio and yields at least one frame; otherwise
// why not, in words, in *reason.
bool audioFileReadable(const std::string &path, std::string *reason = nullptr);
// The generated demo signal (DemoTrack.h) on repeat; never fails to open.
std::unique_ptr<LoopbackBackend> createGeneratedLoopbackBackend();
// From now on createLoopbackBackend plays the demo: the track file on repeat,
// or the generated demo signal when trackPath is empty. Called by start-up
// before anything captures.
void useDemoAudio(const std::string &trackPath);
