#pragma once
// The system calls the V4L2 cameras make, behind one interface: the real one
// calls the kernel, the tests put a scripted device below it. Every call
// reports failure as the system does (-1 or MAP_FAILED with errno set).
#include <QString>
#include <QStringList>

#include <cstddef>
#include <poll.h>
#include <sys/types.h>

namespace kx::cam {

class IV4L2Sistema {
public:
    virtual ~IV4L2Sistema() = default;
    // Candidate device nodes ("/dev/video0", "/dev/video1", ...), in order.
    virtual QStringList Dispositivos() = 0;
    // Opened read-write and non-blocking; -1 with errno.
    virtual int Abre(const QString& caminho) = 0;
    virtual int Fecha(int fd) = 0;
    // An interrupted call is repeated here, so callers never see EINTR.
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual void* Mapeia(size_t tamanho, int fd, off_t deslocamento) = 0;
    virtual int Desmapeia(void* endereco, size_t tamanho) = 0;
    virtual int Espera(pollfd* fds, nfds_t n, int prazoMs) = 0;
};

// The kernel's calls.
IV4L2Sistema& SistemaReal();

// A descriptor closed through the interface that opened it.
class TDescritor {
public:
    TDescritor() = default;
    TDescritor(IV4L2Sistema& s, int fd) : s_(&s), fd_(fd) {}
    ~TDescritor() { Fecha(); }
    TDescritor(TDescritor&& o) noexcept : s_(o.s_), fd_(o.fd_) { o.fd_ = -1; }
    TDescritor& operator=(TDescritor&& o) noexcept
    {
        if (this != &o) {
            Fecha();
            s_ = o.s_;
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    TDescritor(const TDescritor&) = delete;
    TDescritor& operator=(const TDescritor&) = delete;
    int Get() const { return fd_; }
    bool Valido() const { return fd_ >= 0; }
    void Fecha()
    {
        if (fd_ >= 0 && s_)
            s_->Fecha(fd_);
        fd_ = -1;
    }

private:
    IV4L2Sistema* s_ = nullptr;
    int fd_ = -1;
};

// A buffer mapped from the device, unmapped through the same interface.
class TMapeamento {
public:
    TMapeamento() = default;
    TMapeamento(IV4L2Sistema& s, void* endereco, size_t tamanho) : s_(&s), p_(endereco), n_(tamanho) {}
    ~TMapeamento() { Libera(); }
    TMapeamento(TMapeamento&& o) noexcept : s_(o.s_), p_(o.p_), n_(o.n_) { o.p_ = nullptr; }
    TMapeamento& operator=(TMapeamento&& o) noexcept
    {
        if (this != &o) {
            Libera();
            s_ = o.s_;
            p_ = o.p_;
            n_ = o.n_;
            o.p_ = nullptr;
        }
        return *this;
    }
    TMapeamento(const TMapeamento&) = delete;
    TMapeamento& operator=(const TMapeamento&) = delete;
    const unsigned char* Dados() const { return static_cast<const unsigned char*>(p_); }
    size_t Tamanho() const { return n_; }
    void Libera()
    {
        if (p_ && s_)
            s_->Desmapeia(p_, n_);
        p_ = nullptr;
    }

private:
    IV4L2Sistema* s_ = nullptr;
    void* p_ = nullptr;
    size_t n_ = 0;
};

} // namespace kx::cam
