/*
 * FakeV4L2 implements IV4L2Sistema over a vector of FakeDevice records: Dispositivos lists their
 * paths, Abre hands out descriptors numbered from 100, and Ioctl, Mapeia, Desmapeia and Espera
 * answer from a State kept for each device. A capture session follows the usual order of S_FMT,
 * REQBUFS, QUERYBUF with Mapeia, QBUF, STREAMON, then Espera and DQBUF, and each DQBUF copies the
 * next scripted frame into the oldest queued buffer. One mutex guards every table, so a capture
 * thread and the test thread can call in concurrently. The counters expose open descriptors,
 * mappings, frames delivered and control writes that succeeded.
 */
#pragma once
// A scripted V4L2 device below the system-call boundary: the cameras' code
// runs unchanged, the device's capabilities, formats, controls and frames
// come from the test's table, and every descriptor and mapping is counted so
// a test can see that nothing leaks.
#include "UBV4L2Sistema.h"

#include <QByteArray>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <linux/videodev2.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <vector>

namespace kx::cam::test {

// QUERYCTRL reports a menu control when menuItems is non-empty; value is what G_CTRL reads and a
// successful S_CTRL stores.
struct FakeControl {
    uint32_t id = 0;
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t step = 1;
    int32_t defaultValue = 0;
    int32_t value = 0;
    std::vector<uint32_t> menuItems; // menu controls: the items the device has
    bool disabled = false;
};

struct FakeFrame {
    // Copied into a buffer of 640 x 480 x 3 bytes; longer data is cut, and bytesused reports the
    // length copied.
    QByteArray data;
    uint32_t flags = 0; // V4L2_BUF_FLAG_ERROR marks a frame the driver knows is bad
};

// Tests fill this before building FakeV4L2, which keeps its own copy and afterwards changes only
// control values.
struct FakeDevice {
    QString path;
    std::string card;
    std::string busInfo;
    // With useDeviceCaps this set goes in device_caps, while capabilities also carries DEVICE_CAPS
    // and META_CAPTURE.
    uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    bool useDeviceCaps = true; // report through device_caps, as modern drivers do
    // Every Abre on this path then fails with ENOENT.
    bool openFails = false;
    std::vector<uint32_t> formats;    // offered, in ENUM_FMT order
    std::vector<uint32_t> formats640; // those that accept 640 x 480 (others answer 320 x 240)
    // Reported as bytesperline only for YUYV; every other format gets 0. 1280 is 640 pixels at two
    // bytes each.
    uint32_t yuyvBytesPerLine = 1280;
    std::vector<FakeControl> controls;
    std::vector<FakeFrame> frames;
    int vanishAfter = -1;        // frames delivered before the device disappears
    uint32_t buffersGranted = 4; // 0: no memory-mapped streaming
};

class FakeV4L2 final : public IV4L2Sistema {
public:
    // state_ is sized once to match devices_, so the device index the counters take is a position
    // in this vector.
    explicit FakeV4L2(std::vector<FakeDevice> devices) : devices_(std::move(devices))
    {
        state_.resize(devices_.size());
    }

    // Counters for the tests.
    int OpenDescriptors() const
    {
        const std::lock_guard lock(m_);
        return int(fds_.size());
    }
    int MappedBuffers() const
    {
        const std::lock_guard lock(m_);
        return int(mapped_.size());
    }
    size_t Delivered(size_t device) const
    {
        const std::lock_guard lock(m_);
        return state_[device].delivered;
    }
    // S_CTRL calls that succeeded, in order.
    std::vector<std::pair<uint32_t, int32_t>> Writes(size_t device) const
    {
        const std::lock_guard lock(m_);
        return state_[device].writes;
    }
    int32_t Control(size_t device, uint32_t id) const
    {
        const std::lock_guard lock(m_);
        for (const FakeControl& c : devices_[device].controls) {
            if (c.id == id)
                return c.value;
        }
        // -9999 means the device has no such control.
        return -9999;
    }
    bool Streaming(size_t device) const
    {
        const std::lock_guard lock(m_);
        return state_[device].streaming;
    }

    QStringList Dispositivos() override
    {
        QStringList paths;
        for (const FakeDevice& d : devices_)
            paths << d.path;
        return paths;
    }

    // Devices are matched by exact path, and a vanished device cannot be reopened.
    int Abre(const QString& caminho) override
    {
        const std::lock_guard lock(m_);
        for (size_t i = 0; i < devices_.size(); ++i) {
            if (devices_[i].path != caminho)
                continue;
            if (devices_[i].openFails || state_[i].vanished) {
                errno = ENOENT;
                return -1;
            }
            const int fd = nextFd_++;
            fds_[fd] = i;
            return fd;
        }
        errno = ENOENT;
        return -1;
    }

    int Fecha(int fd) override
    {
        const std::lock_guard lock(m_);
        if (fds_.erase(fd) == 0) {
            errno = EBADF;
            return -1;
        }
        return 0;
    }

    // Each request needs an open descriptor (EBADF otherwise) and a device that has not vanished
    // (ENODEV); unknown requests get ENOTTY, and every failure sets errno and returns -1.
    int Ioctl(int fd, unsigned long request, void* arg) override
    {
        const std::lock_guard lock(m_);
        const auto it = fds_.find(fd);
        if (it == fds_.end())
            return Fail(EBADF);
        const size_t i = it->second;
        FakeDevice& d = devices_[i];
        State& s = state_[i];
        if (s.vanished)
            return Fail(ENODEV);
        switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* cap = static_cast<v4l2_capability*>(arg);
            *cap = {};
            std::strncpy(reinterpret_cast<char*>(cap->card), d.card.c_str(), sizeof cap->card);
            std::strncpy(reinterpret_cast<char*>(cap->bus_info), d.busInfo.c_str(), sizeof cap->bus_info);
            std::strncpy(reinterpret_cast<char*>(cap->driver), "fake", sizeof cap->driver);
            if (d.useDeviceCaps) {
                // Code reading capabilities alone sees the extra META_CAPTURE bit; the device's
                // own set is in device_caps.
                cap->capabilities = d.capabilities | V4L2_CAP_DEVICE_CAPS | V4L2_CAP_META_CAPTURE;
                cap->device_caps = d.capabilities;
            } else {
                cap->capabilities = d.capabilities;
            }
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* f = static_cast<v4l2_fmtdesc*>(arg);
            // Formats are enumerated by index until EINVAL, and only for the video-capture type.
            if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || f->index >= d.formats.size())
                return Fail(EINVAL);
            f->pixelformat = d.formats[f->index];
            return 0;
        }
        case VIDIOC_S_FMT: {
            auto* f = static_cast<v4l2_format*>(arg);
            if (s.streaming)
                return Fail(EBUSY);
            const uint32_t want = f->fmt.pix.pixelformat;
            const bool offered = std::find(d.formats.begin(), d.formats.end(), want) != d.formats.end();
            // An unoffered format falls back to the first offered one, or 0 when none is offered;
            // asking a YUYV-only device for another format returns YUYV.
            f->fmt.pix.pixelformat = offered ? want : (d.formats.empty() ? 0 : d.formats[0]);
            const bool big = std::find(d.formats640.begin(), d.formats640.end(), f->fmt.pix.pixelformat) !=
                             d.formats640.end();
            f->fmt.pix.width = big ? 640 : 320;
            f->fmt.pix.height = big ? 480 : 240;
            f->fmt.pix.bytesperline = f->fmt.pix.pixelformat == V4L2_PIX_FMT_YUYV ? d.yuyvBytesPerLine : 0;
            s.format = f->fmt.pix.pixelformat;
            return 0;
        }
        // Frame-rate settings are accepted and ignored.
        case VIDIOC_S_PARM:
            return 0;
        case VIDIOC_QUERYCTRL: {
            auto* q = static_cast<v4l2_queryctrl*>(arg);
            const FakeControl* c = Find(d, q->id);
            if (!c)
                return Fail(EINVAL);
            q->minimum = c->minimum;
            q->maximum = c->maximum;
            q->step = c->step;
            q->default_value = c->defaultValue;
            q->type = c->menuItems.empty() ? V4L2_CTRL_TYPE_INTEGER : V4L2_CTRL_TYPE_MENU;
            q->flags = c->disabled ? V4L2_CTRL_FLAG_DISABLED : 0;
            return 0;
        }
        case VIDIOC_QUERYMENU: {
            auto* m = static_cast<v4l2_querymenu*>(arg);
            const FakeControl* c = Find(d, m->id);
            // Only whether the index exists matters; no item name is filled in.
            if (!c || std::find(c->menuItems.begin(), c->menuItems.end(), m->index) == c->menuItems.end())
                return Fail(EINVAL);
            return 0;
        }
        case VIDIOC_G_CTRL: {
            auto* v = static_cast<v4l2_control*>(arg);
            const FakeControl* c = Find(d, v->id);
            if (!c)
                return Fail(EINVAL);
            v->value = c->value;
            return 0;
        }
        case VIDIOC_S_CTRL: {
            auto* v = static_cast<v4l2_control*>(arg);
            FakeControl* c = Find(d, v->id);
            if (!c)
                return Fail(EINVAL);
            if (v->value < c->minimum || v->value > c->maximum)
                return Fail(ERANGE);
            // As UVC drivers do: a value the automatic mode holds is refused.
            if (v->id == V4L2_CID_WHITE_BALANCE_TEMPERATURE && Value(d, V4L2_CID_AUTO_WHITE_BALANCE) == 1)
                return Fail(EBUSY);
            // Without an EXPOSURE_AUTO control Value gives -1, so absolute exposure is then never
            // refused as automatic.
            if (v->id == V4L2_CID_EXPOSURE_ABSOLUTE && Value(d, V4L2_CID_EXPOSURE_AUTO) != -1 &&
                Value(d, V4L2_CID_EXPOSURE_AUTO) != V4L2_EXPOSURE_MANUAL)
                return Fail(EBUSY);
            c->value = v->value;
            // Only writes that passed every check are recorded.
            s.writes.emplace_back(v->id, v->value);
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* r = static_cast<v4l2_requestbuffers*>(arg);
            // Only memory-mapped buffers are supported.
            if (r->memory != V4L2_MEMORY_MMAP || d.buffersGranted == 0)
                return Fail(EINVAL);
            // A new request drops earlier buffers and the queue; the count is capped, so asking
            // for 8 from a device granting 4 returns 4, each of 640 x 480 x 3 bytes whatever the
            // format.
            s.buffers.clear();
            s.queued.clear();
            r->count = std::min(r->count, d.buffersGranted);
            for (uint32_t k = 0; k < r->count; ++k)
                s.buffers.emplace_back(size_t(640 * 480 * 3), uint8_t(0));
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (b->index >= s.buffers.size())
                return Fail(EINVAL);
            b->length = uint32_t(s.buffers[b->index].size());
            b->m.offset = Offset(i, b->index);
            return 0;
        }
        case VIDIOC_QBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (b->index >= s.buffers.size())
                return Fail(EINVAL);
            // The queue is first in, first out; an index queued twice is not refused.
            s.queued.push_back(b->index);
            return 0;
        }
        case VIDIOC_DQBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (!s.streaming)
                return Fail(EINVAL);
            // EAGAIN both when nothing is queued and when the script has no frames left; frames
            // are used in order and never repeat.
            if (s.queued.empty() || s.next >= d.frames.size())
                return Fail(EAGAIN);
            const uint32_t index = s.queued.front();
            s.queued.pop_front();
            const FakeFrame& f = d.frames[s.next++];
            std::vector<uint8_t>& buffer = s.buffers[index];
            const size_t n = std::min(buffer.size(), size_t(f.data.size()));
            std::memcpy(buffer.data(), f.data.constData(), n);
            b->index = index;
            b->bytesused = uint32_t(n);
            b->flags = f.flags;
            ++s.delivered;
            // The frame that reaches vanishAfter is still returned; with vanishAfter 2 the second
            // DQBUF succeeds and the next call on the device gets ENODEV.
            if (d.vanishAfter >= 0 && int(s.delivered) >= d.vanishAfter)
                s.vanished = true;
            return 0;
        }
        case VIDIOC_STREAMON:
            // STREAMON needs buffers from REQBUFS first.
            if (s.buffers.empty())
                return Fail(EINVAL);
            s.streaming = true;
            return 0;
        case VIDIOC_STREAMOFF:
            // The queue empties but the frame position stays, so a restart continues with the next
            // unused frame.
            s.streaming = false;
            s.queued.clear();
            return 0;
        default:
            return Fail(ENOTTY);
        }
    }

    // Succeeds only for an offset and length QUERYBUF reported for this descriptor's device; the
    // address is the buffer's own storage, tracked in mapped_ until Desmapeia.
    void* Mapeia(size_t tamanho, int fd, off_t deslocamento) override
    {
        const std::lock_guard lock(m_);
        const auto it = fds_.find(fd);
        if (it == fds_.end()) {
            errno = EBADF;
            return MAP_FAILED;
        }
        State& s = state_[it->second];
        for (size_t k = 0; k < s.buffers.size(); ++k) {
            if (Offset(it->second, uint32_t(k)) == uint32_t(deslocamento) && tamanho == s.buffers[k].size()) {
                void* p = s.buffers[k].data();
                mapped_[p] = tamanho;
                return p;
            }
        }
        errno = EINVAL;
        return MAP_FAILED;
    }

    int Desmapeia(void* endereco, size_t tamanho) override
    {
        const std::lock_guard lock(m_);
        const auto it = mapped_.find(endereco);
        // Unmapping needs the same address and the same length that were mapped.
        if (it == mapped_.end() || it->second != tamanho) {
            errno = EINVAL;
            return -1;
        }
        mapped_.erase(it);
        return 0;
    }

    // A vanished device reports POLLERR and POLLHUP, a stream with a queued buffer and a frame
    // left reports POLLIN, and a descriptor not open reports POLLNVAL; each counts as ready.
    int Espera(pollfd* fds, nfds_t n, int prazoMs) override
    {
        {
            const std::lock_guard lock(m_);
            int ready = 0;
            for (nfds_t k = 0; k < n; ++k) {
                fds[k].revents = 0;
                const auto it = fds_.find(fds[k].fd);
                if (it == fds_.end()) {
                    fds[k].revents = POLLNVAL;
                    ++ready;
                    continue;
                }
                const FakeDevice& d = devices_[it->second];
                const State& s = state_[it->second];
                if (s.vanished)
                    fds[k].revents = POLLERR | POLLHUP;
                else if (s.streaming && !s.queued.empty() && s.next < d.frames.size())
                    fds[k].revents = POLLIN;
                ready += fds[k].revents != 0;
            }
            if (ready > 0)
                return ready;
        }
        // The lock is released before sleeping, and the sleep lasts at most 2 ms whatever timeout
        // was asked, so a polling loop keeps cycling while another thread changes the state.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(prazoMs, 2)));
        return 0;
    }

private:
    // Run-time state per device; next indexes the next scripted frame and delivered counts frames
    // handed out.
    struct State {
        bool streaming = false;
        bool vanished = false;
        uint32_t format = 0;
        std::vector<std::vector<uint8_t>> buffers;
        std::deque<uint32_t> queued;
        size_t next = 0;
        size_t delivered = 0;
        std::vector<std::pair<uint32_t, int32_t>> writes;
    };

    static int Fail(int e)
    {
        errno = e;
        return -1;
    }
    // Distinct for each device and buffer while a device has fewer than 256 buffers: device 1,
    // buffer 2 gives 0x100000 + 0x2000 = 0x102000.
    static uint32_t Offset(size_t device, uint32_t index) { return uint32_t(device * 0x100000 + index * 0x1000); }
    static FakeControl* Find(FakeDevice& d, uint32_t id)
    {
        for (FakeControl& c : d.controls) {
            if (c.id == id)
                return &c;
        }
        return nullptr;
    }
    static int32_t Value(FakeDevice& d, uint32_t id)
    {
        const FakeControl* c = Find(d, id);
        // -1 stands for a missing control.
        return c ? c->value : -1;
    }

    // Mutable so the const counters can lock it.
    mutable std::mutex m_;
    std::vector<FakeDevice> devices_;
    std::vector<State> state_;
    std::map<int, size_t> fds_;
    std::map<void*, size_t> mapped_;
    // Descriptors start at 100 and only increase, so a closed descriptor is never handed out
    // again.
    int nextFd_ = 100;
};

} // namespace kx::cam::test
