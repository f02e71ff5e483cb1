// HID access through hidraw: udev lists the nodes, ioctls move feature reports
// and tell the report descriptor, read and write move input and output reports.
#include "device/HidBackend.h"
#include "device/HidUdev_linux.h"
#include "device/ReportDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The size field of a hidraw ioctl number holds 14 bits.
constexpr size_t kMaxIoctlLength = (1u << 14) - 1;

// Owns one open hidraw descriptor. Its transfer calls return -1 on failure and leave the reason in
// m_errno, where lastError finds it later.
class HidrawConnection : public HidConnection
{
public:
    HidrawConnection(int fd, const ReportDescriptorInfo &descriptor)
        : m_fd(fd), m_descriptor(descriptor)
    {
    }
    ~HidrawConnection() override { ::close(m_fd); }

    HidReportLengths reportLengths() override { return m_descriptor.lengths; }

    std::string productName() override
    {
        // The array starts zeroed and the ioctl may fill only 255 of its 256 bytes, so the name is
        // terminated whatever its length.
        char name[256] = {};
        if (::ioctl(m_fd, HIDIOCGRAWNAME(sizeof name - 1), name) < 0)
            return std::string();
        return name;
    }

    int write(const uint8_t *data, size_t length) override
    {
        const ssize_t written = ::write(m_fd, data, length);
        return written < 0 ? fail() : int(written);
    }

    int read(uint8_t *data, size_t length, int timeoutMs) override
    {
        if (length == 0)
            return 0;
        // The node is opened non-blocking, so the waiting is done by poll; a negative timeoutMs
        // makes it wait without limit.
        pollfd waiting{m_fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, timeoutMs);
        if (ready < 0)
            return fail();
        if (ready == 0)
            return 0;
        // Checked before reading, so a removed device ends the read with -1 even if input is still
        // queued.
        if (waiting.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            m_errno = ENODEV;
            return -1;
        }
        // Reports of an interface without report IDs come without that byte;
        // callers always get it, as 0.
        const size_t offset = m_descriptor.numberedReports ? 0 : 1;
        if (offset)
            data[0] = 0;
        // The read starts one byte further in when the ID byte was added: an 8-byte boot report
        // lands in data[1] to data[8] and counts as 9.
        const ssize_t received = ::read(m_fd, data + offset, length - offset);
        // Another reader of the same descriptor may have taken the report after poll saw it; that
        // counts as a time-out, not as a failure.
        if (received < 0)
            return errno == EAGAIN ? 0 : fail();
        return int(received + ssize_t(offset));
    }

    int setFeature(const uint8_t *data, size_t length) override
    {
        if (length > kMaxIoctlLength)
            return tooLong();
        const int result = ::ioctl(m_fd, HIDIOCSFEATURE(length), data);
        return result < 0 ? fail() : result;
    }

    int getFeature(uint8_t *data, size_t length) override
    {
        if (length > kMaxIoctlLength)
            return tooLong();
        // The caller puts the wanted report ID in data[0]; the kernel reads it from there and then
        // overwrites the buffer with the answer.
        const int result = ::ioctl(m_fd, HIDIOCGFEATURE(length), data);
        return result < 0 ? fail() : result;
    }

    std::string lastError() override { return std::strerror(m_errno); }

    // A hidraw node whose device went away reports an error or hang-up to
    // poll, without anything being sent to the keyboard.
    bool gone() override
    {
        // No events are requested, so waiting input does not make poll return; error and hang-up
        // are reported regardless. The zero time-out keeps the check from blocking.
        pollfd state{m_fd, 0, 0};
        return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLERR | POLLHUP | POLLNVAL));
    }

private:
    int fail()
    {
        // Saved at once, since any later system call may overwrite errno.
        m_errno = errno;
        return -1;
    }
    int tooLong()
    {
        m_errno = EINVAL;
        return -1;
    }

    int m_fd;
    ReportDescriptorInfo m_descriptor;
    int m_errno = 0;
};

// Fills info from the node's report descriptor; false when the kernel does not give its size or
// its bytes, and info is then left as it was.
bool readDescriptor(int fd, ReportDescriptorInfo &info)
{
    int size = 0;
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size < 0)
        return false;
    hidraw_report_descriptor descriptor{};
    // The kernel takes the number of bytes to copy from this field, so it must be set before the
    // second ioctl, and it may not exceed the array in the struct.
    descriptor.size = uint32_t(std::min(size, HID_MAX_DESCRIPTOR_SIZE));
    if (::ioctl(fd, HIDIOCGRDESC, &descriptor) < 0)
        return false;
    info = parseReportDescriptor(descriptor.value, descriptor.size);
    return true;
}

class HidrawBackend : public HidBackend
{
public:
    std::vector<HidInterfaceInfo> enumerate(uint16_t vid, uint16_t pid) override
    {
        std::vector<HidInterfaceInfo> found;
        udev *context = udev_new();
        if (!context)
            return found;
        udev_enumerate *scan = udev_enumerate_new(context);
        udev_enumerate_add_match_subsystem(scan, "hidraw");
        udev_enumerate_scan_devices(scan);
        udev_list_entry *entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(scan))
        {
            udev_device *node =
                udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (!node)
                continue;
            const auto info = hidrawInterfaceInfo(node);
            // A vid or pid of 0 matches every device. The info is copied into found before the
            // udev node is released.
            if (info && (!vid || vid == info->vid) && (!pid || pid == info->pid))
                found.push_back(*info);
            udev_device_unref(node);
        }
        udev_enumerate_unref(scan);
        udev_unref(context);
        return found;
    }

    std::unique_ptr<HidConnection> open(const std::string &path) override
    {
        // O_NONBLOCK matters to read(): without it, a report taken by someone else after poll
        // would leave the call hanging.
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return nullptr;
        ReportDescriptorInfo descriptor;
        if (!readDescriptor(fd, descriptor)) {
            ::close(fd);
            return nullptr;
        }
        // From here on the connection owns fd and closes it.
        return std::make_unique<HidrawConnection>(fd, descriptor);
    }
};

} // namespace

std::unique_ptr<HidBackend> createPlatformHidBackend()
{
    return std::make_unique<HidrawBackend>();
}
