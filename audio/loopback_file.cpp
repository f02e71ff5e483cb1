// An audio file played as the loopback stream (read with libsndfile), once and
// then silence, or on repeat. Chosen with KYREX_AUDIO_SOURCE=file:/path, and
// by the demo for its track.
#include "audio/LoopbackBackend.h"
#include "audio/PacedLoopback.h"

#include <sndfile.h>

namespace {

// Keeps one libsndfile handle, file_, which openSource() fills, readFrames() and rewindSource()
// use, and closeSource() releases; probe() opens and closes a handle of its own.
class FileLoopback : public PacedLoopback
{
public:
    FileLoopback(std::string path, bool repeat) : PacedLoopback(repeat), path_(std::move(path)) {}
    // Called here because once the base destructor runs, virtual calls no longer reach this
    // class's closeSource().
    ~FileLoopback() override { closeCapture(); }

    bool probe() override
    {
        SF_INFO info{};
        SNDFILE *file = sf_open(path_.c_str(), SFM_READ, &info);
        // A failed open leaves no handle to ask, so the null handle fetches the library's last
        // open error.
        if (!file)
            return fail("sf_open", uint32_t(sf_error(nullptr)));
        sf_close(file);
        return true;
    }

protected:
    bool openSource(uint32_t &sampleRate, uint16_t &channels) override
    {
        SF_INFO info{};
        file_ = sf_open(path_.c_str(), SFM_READ, &info);
        if (!file_)
            return fail("sf_open", uint32_t(sf_error(nullptr)));
        // 16383 channels make a float frame of 65532 bytes, the most that fits 16 bits; 16384
        // would make 65536.
        if (info.channels < 1 || info.channels > 0xFFFF / 4 || info.samplerate < 100) {
            closeSource();
            return fail("sf_open", uint32_t(SF_ERR_UNRECOGNISED_FORMAT));
        }
        sampleRate = uint32_t(info.samplerate);
        channels = uint16_t(info.channels);
        return true;
    }

    uint32_t readFrames(float *out, uint32_t frames) override
    {
        // Counts frames, not samples, so out needs frames times channels floats; the end of the
        // file gives 0.
        const sf_count_t got = sf_readf_float(file_, out, frames);
        return got > 0 ? uint32_t(got) : 0;
    }

    bool rewindSource() override { return sf_seek(file_, 0, SEEK_SET) == 0; }

    void closeSource() override
    {
        if (file_)
            sf_close(file_);
        // Cleared so that a repeated close does nothing.
        file_ = nullptr;
    }

private:
    std::string path_;
    SNDFILE *file_ = nullptr;
};

} // namespace

std::unique_ptr<LoopbackBackend> createFileLoopbackBackend(const std::string &path, bool repeat)
{
    return std::make_unique<FileLoopback>(path, repeat);
}

bool audioFileReadable(const std::string &path, std::string *reason)
{
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        if (reason)
            *reason = sf_strerror(nullptr);
        return false;
    }
    // A file that opens but yields no sound would light nothing.
    float frame[64];
    // The channel limit is tested before the read, which writes one float per channel into the 64
    // of frame.
    const bool ok = info.channels >= 1 && info.channels <= 64 && info.samplerate >= 100 &&
                    sf_readf_float(file, frame, 1) == 1;
    sf_close(file);
    if (!ok && reason)
        *reason = "no audio in the file";
    return ok;
}
