/*
 * Finds V4L2 capture nodes through an IV4L2Sistema layer, opens one at 640 x 480 in MJPEG or YUYV,
 * maps the picture properties to V4L2 controls, and streams on a thread of its own. The facility
 * rescans the nodes on every list or open. The camera negotiates its format and reads its control
 * ranges in the constructor. Inicia maps the driver's buffers and starts Laco, which polls,
 * dequeues, decodes, requeues and hands frames to the receiver. Para joins that thread before
 * turning streaming off and releasing the buffers.
 */
#include "UBV4L2Camera.h"

#include "UBErrors.h"
#include "UBQuadros.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>

namespace kx::cam {

namespace {

// How often the streaming loop looks at its stop flag.
constexpr int kEsperaMs = 50;

// Driver strings are fixed-size arrays that need not end in a zero byte, so strnlen stops the read
// at the field size.
QString Texto(const uint8_t* campo, size_t tamanho)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(campo), qsizetype(strnlen(reinterpret_cast<const char*>(campo), tamanho)));
}

QString Erro(int erro)
{
    return QString::fromLocal8Bit(std::strerror(erro));
}

// These codes are read as the device being gone. That changes the message Falha builds and turns a
// format refusal into an exception.
bool Desconectado(int erro)
{
    return erro == ENODEV || erro == EIO || erro == ENXIO;
}

uint32_t CapacidadesDoNo(const v4l2_capability& cap)
{
    // When V4L2_CAP_DEVICE_CAPS is set, capabilities describes the whole device and device_caps
    // describes this node, so the node's own bits are used.
    return (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
}

} // namespace

uint32_t ControleDe(TPropriedade p)
{
    switch (p) {
    case TPropriedade::Brilho: return V4L2_CID_BRIGHTNESS;
    case TPropriedade::Contraste: return V4L2_CID_CONTRAST;
    case TPropriedade::Matiz: return V4L2_CID_HUE;
    case TPropriedade::Saturacao: return V4L2_CID_SATURATION;
    case TPropriedade::Nitidez: return V4L2_CID_SHARPNESS;
    case TPropriedade::Gama: return V4L2_CID_GAMMA;
    case TPropriedade::BalancoBranco: return V4L2_CID_WHITE_BALANCE_TEMPERATURE;
    case TPropriedade::CompensacaoLuzFundo: return V4L2_CID_BACKLIGHT_COMPENSATION;
    case TPropriedade::Ganho: return V4L2_CID_GAIN;
    case TPropriedade::Exposicao: return V4L2_CID_EXPOSURE_ABSOLUTE;
    }
    // Reached only for a value cast from outside the ten enumerators.
    throw Error(QStringLiteral("Propriedade de câmera inválida (%1).").arg(int(p)));
}

// ---- discovery ----

TV4L2Facility::TV4L2Facility(IV4L2Sistema& sistema, TOpcoesV4L2 opcoes) : s_(sistema), opcoes_(opcoes) {}

// Each call opens every node again to ask its capabilities. Nodes that fail to open or to answer,
// or that lack video capture, are skipped without a message.
std::vector<TNoV4L2> TV4L2Facility::Varre()
{
    std::vector<TNoV4L2> nos;
    for (const QString& caminho : s_.Dispositivos()) {
        TDescritor fd(s_, s_.Abre(caminho));
        if (!fd.Valido())
            continue;
        v4l2_capability cap{};
        if (s_.Ioctl(fd.Get(), VIDIOC_QUERYCAP, &cap) < 0)
            continue;
        const uint32_t caps = CapacidadesDoNo(cap);
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE))
            continue;
        TNoV4L2 no;
        no.caminho = caminho;
        // The name is the card, " {", the bus info and "}". A card "Cam A" therefore gives the
        // connector "Cam A " through ConectorDoNome, trailing blank included.
        no.nome = Texto(cap.card, sizeof cap.card) + QStringLiteral(" {") + Texto(cap.bus_info, sizeof cap.bus_info) +
                  QStringLiteral("}");
        no.streaming = (caps & V4L2_CAP_STREAMING) != 0;
        nos.push_back(std::move(no));
    }
    return nos;
}

QStringList TV4L2Facility::NomesDispositivos()
{
    QStringList nomes;
    for (const TNoV4L2& no : Varre())
        nomes << no.nome;
    return nomes;
}

std::unique_ptr<ICameraDevice> TV4L2Facility::Abre(const QString& nome)
{
    // Matching is exact and the first node with that name wins. A node found without streaming
    // gets its own message, distinct from a name not found.
    for (const TNoV4L2& no : Varre()) {
        if (no.nome != nome)
            continue;
        if (!no.streaming)
            throw Error(QStringLiteral("A câmera \"%1\" (%2) não oferece captura contínua por memória mapeada "
                                       "(streaming) e não pode dar a imagem ao vivo.")
                            .arg(nome, no.caminho));
        return std::make_unique<TV4L2Camera>(s_, no, opcoes_);
    }
    throw Error(QStringLiteral("A câmera \"%1\" não foi encontrada.").arg(nome));
}

// ---- one device ----

TV4L2Camera::TV4L2Camera(IV4L2Sistema& sistema, const TNoV4L2& no, TOpcoesV4L2 opcoes)
    : s_(sistema), opcoes_(opcoes), nome_(no.nome), caminho_(no.caminho)
{
    // The node is opened again rather than kept from the scan, so a device gone in between makes
    // the constructor throw.
    fd_ = TDescritor(s_, s_.Abre(caminho_));
    if (!fd_.Valido())
        throw Error(Falha(QStringLiteral("não pôde ser aberta"), errno));
    NegociaFormato();
    LeControles();
}

TV4L2Camera::~TV4L2Camera()
{
    Para();
}

// Disconnection codes give a short message without the action or path; other codes name both, plus
// the system's error text.
QString TV4L2Camera::Falha(const QString& acao, int erro) const
{
    if (Desconectado(erro))
        return QStringLiteral("A câmera \"%1\" foi desconectada (%2).").arg(nome_, Erro(erro));
    return QStringLiteral("A câmera \"%1\" (%2) %3: %4.").arg(nome_, caminho_, acao, Erro(erro));
}

void TV4L2Camera::NegociaFormato()
{
    std::vector<uint32_t> oferecidos;
    // Enumeration ends at the first failing index; 256 bounds the loop should a driver never fail.
    for (uint32_t i = 0; i < 256; ++i) {
        v4l2_fmtdesc d{};
        d.index = i;
        d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (s_.Ioctl(fd_.Get(), VIDIOC_ENUM_FMT, &d) < 0)
            break;
        oferecidos.push_back(d.pixelformat);
    }
    // MJPEG is tried before YUYV. A format that is refused or answered with another size is
    // skipped, but a disconnection or EBUSY stops the search with an exception.
    for (const uint32_t desejado : {uint32_t(V4L2_PIX_FMT_MJPEG), uint32_t(V4L2_PIX_FMT_YUYV)}) {
        if (std::find(oferecidos.begin(), oferecidos.end(), desejado) == oferecidos.end())
            continue;
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix.width = kLarguraQuadro;
        f.fmt.pix.height = kAlturaQuadro;
        f.fmt.pix.pixelformat = desejado;
        f.fmt.pix.field = V4L2_FIELD_ANY;
        if (s_.Ioctl(fd_.Get(), VIDIOC_S_FMT, &f) < 0) {
            if (Desconectado(errno) || errno == EBUSY)
                throw Error(Falha(QStringLiteral("não aceitou o formato de imagem"), errno));
            continue;
        }
        // The driver answers with the nearest it has; only the exact size will do.
        if (f.fmt.pix.pixelformat != desejado || f.fmt.pix.width != uint32_t(kLarguraQuadro) ||
            f.fmt.pix.height != uint32_t(kAlturaQuadro))
            continue;
        formato_ = desejado;
        // Only YUYV needs a stride; a reported stride below 1280 (two bytes per pixel at 640) is
        // taken as 1280, and MJPEG keeps 0.
        bytesPorLinha_ = desejado == V4L2_PIX_FMT_YUYV ? std::max<int>(int(f.fmt.pix.bytesperline), 2 * kLarguraQuadro) : 0;
        // 30 frames per second when the device lets it be chosen.
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        parm.parm.capture.timeperframe.numerator = 1;
        parm.parm.capture.timeperframe.denominator = 30;
        // The result is not checked, so a device that cannot choose its rate keeps its own.
        s_.Ioctl(fd_.Get(), VIDIOC_S_PARM, &parm);
        return;
    }
    throw Error(QStringLiteral("A câmera \"%1\" não oferece imagens de %2 x %3 em MJPEG nem em YUYV.")
                    .arg(nome_)
                    .arg(kLarguraQuadro)
                    .arg(kAlturaQuadro));
}

void TV4L2Camera::LeControles()
{
    const auto consulta = [this](uint32_t id, v4l2_queryctrl& q) {
        q = {};
        q.id = id;
        // A control that exists but is flagged disabled counts as absent.
        return s_.Ioctl(fd_.Get(), VIDIOC_QUERYCTRL, &q) == 0 && !(q.flags & V4L2_CTRL_FLAG_DISABLED);
    };
    for (int i = 0; i < kPropriedades; ++i) {
        const TPropriedade p = TPropriedade(i);
        TControleV4L2& c = controles_[size_t(i)];
        v4l2_queryctrl q{};
        // A range whose maximum is below its minimum counts as no control, and a step of 0 becomes
        // 1.
        if (consulta(ControleDe(p), q) && q.maximum >= q.minimum) {
            c.id = q.id;
            c.faixa.disponivel = true;
            c.faixa.minimo = q.minimum;
            c.faixa.maximo = q.maximum;
            c.faixa.passo = std::max(1, q.step);
            c.faixa.padrao = q.default_value;
        }
        // The switch is recorded even without a value control, but temAutomatico below needs both.
        if (p == TPropriedade::BalancoBranco && consulta(V4L2_CID_AUTO_WHITE_BALANCE, q)) {
            c.idAuto = V4L2_CID_AUTO_WHITE_BALANCE;
            c.valorAuto = 1;
            c.valorManual = 0;
        }
        if (p == TPropriedade::Exposicao && consulta(V4L2_CID_EXPOSURE_AUTO, q)) {
            // A menu: manual is one item; automatic is full auto where the
            // device has it, else aperture priority (what UVC cameras offer).
            const auto temItem = [&](int32_t item) {
                // Items outside the menu's range are not queried at all.
                if (item < q.minimum || item > q.maximum)
                    return false;
                v4l2_querymenu m{};
                m.id = V4L2_CID_EXPOSURE_AUTO;
                m.index = uint32_t(item);
                return s_.Ioctl(fd_.Get(), VIDIOC_QUERYMENU, &m) == 0;
            };
            if (temItem(V4L2_EXPOSURE_MANUAL)) {
                for (const int32_t item : {int32_t(V4L2_EXPOSURE_AUTO), int32_t(V4L2_EXPOSURE_APERTURE_PRIORITY)}) {
                    if (temItem(item)) {
                        c.idAuto = V4L2_CID_EXPOSURE_AUTO;
                        c.valorAuto = item;
                        c.valorManual = V4L2_EXPOSURE_MANUAL;
                        break;
                    }
                }
            }
        }
        c.faixa.temAutomatico = c.faixa.disponivel && c.idAuto != 0;
    }
}

TFaixa TV4L2Camera::Faixa(TPropriedade p) const
{
    // at() throws std::out_of_range for an index outside the ten properties.
    return controles_.at(size_t(int(p))).faixa;
}

int32_t TV4L2Camera::LeControle(uint32_t id) const
{
    v4l2_control c{};
    c.id = id;
    if (s_.Ioctl(fd_.Get(), VIDIOC_G_CTRL, &c) < 0)
        throw Error(Falha(QStringLiteral("não informou um controle"), errno));
    return c.value;
}

void TV4L2Camera::EscreveControle(uint32_t id, int32_t valor, TPropriedade p)
{
    v4l2_control c{};
    c.id = id;
    c.value = valor;
    if (s_.Ioctl(fd_.Get(), VIDIOC_S_CTRL, &c) < 0)
        throw Error(Falha(QStringLiteral("recusou o valor %1 de %2").arg(valor).arg(NomePropriedade(p)), errno));
}

void TV4L2Camera::Ajusta(TPropriedade p, int32_t valor, bool automatico)
{
    const TControleV4L2& c = controles_.at(size_t(int(p)));
    // A property the device lacks is ignored without a message, automatic flag included.
    if (!c.faixa.disponivel)
        return;
    // With automatic on, only the switch is written and the value argument is dropped.
    if (c.idAuto != 0) {
        if (automatico) {
            EscreveControle(c.idAuto, c.valorAuto, p);
            return;
        }
        // The value is refused while the automatic mode holds the control.
        EscreveControle(c.idAuto, c.valorManual, p);
    }
    EscreveControle(c.id, valor, p);
}

int32_t TV4L2Camera::Valor(TPropriedade p) const
{
    const TControleV4L2& c = controles_.at(size_t(int(p)));
    // Unavailable properties read as 0 without asking the device; available ones query the driver
    // each time and throw on failure.
    return c.faixa.disponivel ? LeControle(c.id) : 0;
}

bool TV4L2Camera::Automatico(TPropriedade p) const
{
    const TControleV4L2& c = controles_.at(size_t(int(p)));
    // A device without the switch reports manual. For exposure, automatic means the menu item
    // chosen in LeControles, so aperture priority counts as automatic when it is that item.
    return c.idAuto != 0 && LeControle(c.idAuto) == c.valorAuto;
}

void TV4L2Camera::Inicia(TReceptorQuadros receptor)
{
    // A second Inicia while streaming is ignored, and its receiver is dropped.
    if (ligado_)
        return;
    v4l2_requestbuffers req{};
    req.count = opcoes_.buffers;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (s_.Ioctl(fd_.Get(), VIDIOC_REQBUFS, &req) < 0)
        throw Error(Falha(QStringLiteral("não ofereceu buffers de captura mapeados em memória"), errno));
    // The driver may grant fewer buffers than opcoes_.buffers asked for; fewer than two ends the
    // start here.
    if (req.count < 2)
        throw Error(QStringLiteral("A câmera \"%1\" ofereceu %2 buffer(s) de captura; são necessários ao menos 2.")
                        .arg(nome_)
                        .arg(req.count));
    std::vector<TMapeamento> buffers;
    // On any failure below, the mappings made so far are released and a zero-count REQBUFS frees
    // the driver's buffers before the throw.
    const auto libera = [&] {
        buffers.clear();
        v4l2_requestbuffers zero{};
        zero.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        zero.memory = V4L2_MEMORY_MMAP;
        s_.Ioctl(fd_.Get(), VIDIOC_REQBUFS, &zero);
    };
    for (uint32_t i = 0; i < req.count; ++i) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = i;
        if (s_.Ioctl(fd_.Get(), VIDIOC_QUERYBUF, &b) < 0) {
            // errno is saved first because libera makes further system calls that may overwrite
            // it.
            const int e = errno;
            libera();
            throw Error(Falha(QStringLiteral("não descreveu o buffer %1").arg(i), e));
        }
        void* p = s_.Mapeia(b.length, fd_.Get(), off_t(b.m.offset));
        if (p == MAP_FAILED) {
            const int e = errno;
            libera();
            throw Error(Falha(QStringLiteral("não deixou mapear o buffer %1").arg(i), e));
        }
        // The mapping is kept before QBUF, so a failed QBUF still unmaps it through libera.
        buffers.emplace_back(s_, p, b.length);
        if (s_.Ioctl(fd_.Get(), VIDIOC_QBUF, &b) < 0) {
            const int e = errno;
            libera();
            throw Error(Falha(QStringLiteral("não aceitou o buffer %1").arg(i), e));
        }
    }
    int tipo = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (s_.Ioctl(fd_.Get(), VIDIOC_STREAMON, &tipo) < 0) {
        const int e = errno;
        libera();
        throw Error(Falha(QStringLiteral("não iniciou a captura"), e));
    }
    // buffers_ and ligado_ are set only after STREAMON succeeds, so after a failed start Para
    // finds nothing to undo.
    buffers_ = std::move(buffers);
    ligado_ = true;
    parar_ = false;
    // The thread starts last, once buffers_, fd_ and parar_ hold their final values for the
    // stream.
    laco_ = std::thread([this, r = std::move(receptor)]() mutable { Laco(std::move(r)); });
}

void TV4L2Camera::Para()
{
    if (!ligado_)
        return;
    // The loop looks at parar_ once per pass, so the join can wait up to about kEsperaMs plus one
    // decode and one receiver call.
    parar_ = true;
    if (laco_.joinable())
        laco_.join();
    int tipo = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Errors from STREAMOFF and the freeing REQBUFS are ignored, since the device may already be
    // gone.
    s_.Ioctl(fd_.Get(), VIDIOC_STREAMOFF, &tipo);
    buffers_.clear();
    v4l2_requestbuffers zero{};
    zero.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    zero.memory = V4L2_MEMORY_MMAP;
    s_.Ioctl(fd_.Get(), VIDIOC_REQBUFS, &zero);
    ligado_ = false;
}

void TV4L2Camera::Laco(TReceptorQuadros receptor)
{
    using Relogio = std::chrono::steady_clock;
    // One decoder per stream, used only on the loop's thread.
    TDecodificadorJpeg jpeg;
    auto ultimoQuadro = Relogio::now();
    // Counts undecodable frames in a row; each good frame resets it.
    int seguidos = 0;
    const auto termina = [&](const QString& why) {
        if (receptor.terminou)
            receptor.terminou(why);
    };
    while (!parar_) {
        pollfd p{fd_.Get(), POLLIN, 0};
        const int r = s_.Espera(&p, 1, kEsperaMs);
        // EINTR is treated like a timeout; any other poll error ends the stream.
        if (r < 0 && errno != EINTR) {
            termina(Falha(QStringLiteral("parou de responder"), errno));
            return;
        }
        if (r <= 0) {
            // The silence clock restarts with every dequeued buffer, good or bad, so only a device
            // that stops delivering reaches prazoSemQuadrosMs.
            if (Relogio::now() - ultimoQuadro > std::chrono::milliseconds(opcoes_.prazoSemQuadrosMs)) {
                termina(QStringLiteral("A câmera \"%1\" não envia imagens há %2 s.")
                            .arg(nome_)
                            .arg(opcoes_.prazoSemQuadrosMs / 1000.0, 0, 'f', 1));
                return;
            }
            continue;
        }
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        if (s_.Ioctl(fd_.Get(), VIDIOC_DQBUF, &b) < 0) {
            const int e = errno;
            // EAGAIN without an error flag is a spurious wakeup. With POLLERR, POLLHUP or POLLNVAL
            // it is reported as ENODEV, that is, as a disconnection.
            if (e == EAGAIN && !(p.revents & (POLLERR | POLLHUP | POLLNVAL)))
                continue;
            termina(Falha(QStringLiteral("falhou ao entregar uma imagem"), e == EAGAIN ? ENODEV : e));
            return;
        }
        // A buffer index past the mapped buffers would read outside buffers_, so the stream ends
        // instead.
        if (b.index >= buffers_.size()) {
            termina(QStringLiteral("A câmera \"%1\" devolveu o buffer %2, que não existe.").arg(nome_).arg(b.index));
            return;
        }
        ultimoQuadro = Relogio::now();
        const TMapeamento& m = buffers_[b.index];
        QImage quadro;
        bool bom = false;
        // A buffer flagged as an error, empty, or claiming more bytes than its mapping is not
        // decoded and counts as corrupt.
        if (!(b.flags & V4L2_BUF_FLAG_ERROR) && b.bytesused <= m.Tamanho() && b.bytesused > 0) {
            if (formato_ == V4L2_PIX_FMT_MJPEG)
                bom = jpeg.Decodifica(m.Dados(), b.bytesused, kLarguraQuadro, kAlturaQuadro, quadro, nullptr);
            else
                bom = YuyvParaRgb(m.Dados(), b.bytesused, kLarguraQuadro, kAlturaQuadro, bytesPorLinha_, quadro);
        }
        // The buffer goes back before the frame is handed on: the driver
        // keeps filling while the consumer works. A device gone by then
        // still gave a whole frame, which is handed on first.
        if (s_.Ioctl(fd_.Get(), VIDIOC_QBUF, &b) < 0) {
            const int e = errno;
            if (bom && receptor.quadro)
                receptor.quadro(std::move(quadro));
            termina(Falha(QStringLiteral("não aceitou um buffer de volta"), e));
            return;
        }
        if (!bom) {
            ++corrompidos_;
            // For example, with corrompidosSeguidos at 5, four bad frames in a row are dropped and
            // counted, and the fifth ends the stream.
            if (++seguidos >= opcoes_.corrompidosSeguidos) {
                termina(QStringLiteral("A câmera \"%1\" enviou %2 imagens seguidas que não puderam ser lidas.")
                            .arg(nome_)
                            .arg(seguidos));
                return;
            }
            continue;
        }
        seguidos = 0;
        // The frame goes to the receiver on this thread with no lock held, so a slow receiver
        // delays the next poll while the driver fills the queued buffers.
        if (receptor.quadro)
            receptor.quadro(std::move(quadro));
    }
}

} // namespace kx::cam
