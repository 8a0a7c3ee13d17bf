/*
 * Implements IV4L2Sistema on the kernel's own calls, given out as one process-wide instance by
 * SistemaReal. Dispositivos lists the /dev/video nodes in numeric order. Open and ioctl are
 * repeated while interrupted by a signal; close, mmap, munmap and poll pass the system's result
 * and errno straight back.
 */
#include "UBV4L2Sistema.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace kx::cam {

namespace {

class TSistemaReal final : public IV4L2Sistema {
public:
    QStringList Dispositivos() override
    {
        // QDir::System is needed because device nodes are not regular files; with Files alone the
        // character devices would not be listed.
        const QStringList nomes = QDir(QStringLiteral("/dev"))
                                      .entryList({QStringLiteral("video*")}, QDir::System | QDir::Files);
        std::vector<std::pair<int, QString>> ordem;
        for (const QString& n : nomes) {
            bool ok = false;
            // mid(5) drops the "video" prefix, so "video10" gives 10; a name whose rest is not a
            // plain number is left out.
            const int numero = n.mid(5).toInt(&ok);
            if (ok)
                ordem.emplace_back(numero, QStringLiteral("/dev/") + n);
        }
        // Sorting the pairs by number puts video2 before video10, which a plain sort by name would
        // reverse.
        std::sort(ordem.begin(), ordem.end());
        QStringList caminhos;
        for (const auto& [numero, caminho] : ordem)
            caminhos << caminho;
        return caminhos;
    }

    int Abre(const QString& caminho) override
    {
        int fd;
        do {
            fd = ::open(QFile::encodeName(caminho).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        return fd;
    }

    // Close is not repeated on EINTR: on Linux the descriptor is already released, and a second
    // close could hit a descriptor reused in the meantime.
    int Fecha(int fd) override { return ::close(fd); }

    int Ioctl(int fd, unsigned long request, void* arg) override
    {
        int r;
        do {
            r = ::ioctl(fd, request, arg);
        } while (r < 0 && errno == EINTR);
        return r;
    }

    void* Mapeia(size_t tamanho, int fd, off_t deslocamento) override
    {
        return ::mmap(nullptr, tamanho, PROT_READ | PROT_WRITE, MAP_SHARED, fd, deslocamento);
    }

    int Desmapeia(void* endereco, size_t tamanho) override { return ::munmap(endereco, tamanho); }

    int Espera(pollfd* fds, nfds_t n, int prazoMs) override { return ::poll(fds, n, prazoMs); }
};

} // namespace

IV4L2Sistema& SistemaReal()
{
    // A function-local static is built once, on first use, and lives until exit, so the references
    // TDescritor and TMapeamento keep to it stay valid.
    static TSistemaReal sistema;
    return sistema;
}

} // namespace kx::cam
