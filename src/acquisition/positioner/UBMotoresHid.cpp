/*
 * Drives the positioner as a USB HID device through hidapi and keeps a list of present devices in
 * step with the hardware. HidCtlDeviceChange empties the list, refills it through HidCtlEnumerate
 * from the enumerator, and opens one entry through DevListBoxClick. A timer started by
 * MonitoraDispositivos runs Verifica, which repeats that rebuild whenever the enumerated paths
 * differ. Each send turns text into a zero-padded output report whose length is parsed from the
 * device's hidraw report descriptor.
 */
#include "UBMotoresHid.h"

#include "UBErrors.h"

#include <QFile>
#include <QFileInfo>

#include <hidapi/hidapi.h>

#include <mutex>

namespace kx {

namespace {

// hidapi gives null for strings it does not have; a null becomes an empty QString.
QString Texto(const wchar_t* w)
{
    return w ? QString::fromWCharArray(w) : QString();
}

// hid_init and hid_exit once for all the links alive at a time.
std::shared_ptr<void> Biblioteca()
{
    // The weak_ptr lets the release of the last holder call hid_exit, while a later call runs
    // hid_init again. The returned pointer is null and carries only the deleter.
    static std::mutex guarda;
    static std::weak_ptr<void> viva;
    std::lock_guard<std::mutex> lock(guarda);
    if (auto b = viva.lock())
        return b;
    // On failure nothing is stored, so the next call tries hid_init again.
    if (hid_init() != 0)
        throw Error(QStringLiteral("Não foi possível iniciar a biblioteca USB HID: %1").arg(Texto(hid_error(nullptr))));
    std::shared_ptr<void> b(static_cast<void*>(nullptr), [](void*) { hid_exit(); });
    viva = b;
    return b;
}

// The hidraw device's report descriptor as the kernel publishes it.
QByteArray DescritorHidraw(const QString& caminho)
{
    const QString nome = QFileInfo(caminho).fileName();
    // Only hidraw nodes have a sysfs report descriptor. Other paths yield an empty descriptor,
    // which parses to a length of 0.
    if (!nome.startsWith(QLatin1String("hidraw")))
        return {};
    QFile f(QStringLiteral("/sys/class/hidraw/%1/device/report_descriptor").arg(nome));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // At most 4096 bytes of the descriptor are read.
    return f.read(4096);
}

} // namespace

QString NomeNaLista(const TDispositivoHid& d)
{
    if (!d.nomeProduto.isEmpty())
        return d.nomeProduto;
    // The ids are printed with %x, so a nameless device with kHidVendor and kHidProduto shows as
    // "Device VID=1781 PID=07d1" in lower case.
    return QString::asprintf("Device VID=%.4x PID=%.4x", unsigned(d.vendor), unsigned(d.produto));
}

std::vector<TDispositivoHid> DispositivosHidPresentes()
{
    // Holding the library reference for the whole call keeps hidapi initialised during
    // enumeration, even when no TBMotoresHid exists.
    const auto biblioteca = Biblioteca();
    std::vector<TDispositivoHid> lista;
    // Vendor and product 0 make hidapi list every HID device, not only the instrument.
    hid_device_info* todos = hid_enumerate(0, 0);
    for (const hid_device_info* i = todos; i; i = i->next)
        lista.push_back({QString::fromLocal8Bit(i->path), i->vendor_id, i->product_id, Texto(i->product_string)});
    hid_free_enumeration(todos);
    return lista;
}

int ComprimentoRelatorioDoDispositivo(const QString& caminho)
{
    return ComprimentoRelatorioSaida(DescritorHidraw(caminho));
}

void TBMotoresHid::Fecha::operator()(hid_device_* d) const
{
    if (d)
        hid_close(d);
}

TBMotoresHid::TBMotoresHid(const TConfigMotores& config, QObject* parent, TEnumerador enumerador)
    : TBPosicionador(config, parent)
    , enumerador_(std::move(enumerador))
{
    // With an injected enumerator, hidapi is not started here; DevListBoxClick starts it on the
    // first open.
    if (!enumerador_) {
        biblioteca_ = Biblioteca();
        enumerador_ = &DispositivosHidPresentes;
    }
    connect(&monitor_, &QTimer::timeout, this, &TBMotoresHid::Verifica);
}

TBMotoresHid::~TBMotoresHid()
{
    // The device closes before the library's last reference goes.
    dispositivo_.reset();
}

void TBMotoresHid::HidCtlDeviceChange()
{
    // The current device is closed first, even when it is still present and will be reopened
    // below.
    dispositivo_.reset();
    atual_ = -1;
    comprimento_ = kComprimentoRelatorioPadrao;
    lista_.clear();
    caminhos_.clear();
    encontrado_ = false;
    indiceEncontrado_ = 0;
    std::vector<TDispositivoHid> presentes;
    try {
        // An enumeration error is reported through Falha and leaves an empty list, so no device is
        // opened.
        presentes = enumerador_();
    } catch (const Error& e) {
        ReportaFalha(e.Message());
    }
    for (size_t i = 0; i < presentes.size(); ++i)
        HidCtlEnumerate(presentes[i], int(i));
    // When no entry has the instrument's ids, the found index is still 0, so the first listed
    // device is opened.
    if (!lista_.empty())
        DevListBoxClick(indiceEncontrado_);
    // Emitted after every rebuild, whether or not the list is empty.
    Q_EMIT ListaMudou();
}

void TBMotoresHid::HidCtlEnumerate(const TDispositivoHid& dispositivo, int indice)
{
    lista_.push_back(dispositivo);
    caminhos_ << dispositivo.caminho;
    // The ids are compared as four-digit upper-case hex text, so 0x07d1 becomes "07D1". When
    // several devices match, the last one wins.
    const QString vendor = QStringLiteral("%1").arg(dispositivo.vendor, 4, 16, QLatin1Char('0')).toUpper();
    const QString produto = QStringLiteral("%1").arg(dispositivo.produto, 4, 16, QLatin1Char('0')).toUpper();
    if (vendor == QLatin1String("1781") && produto == QLatin1String("07D1")) {
        encontrado_ = true;
        indiceEncontrado_ = indice;
    }
}

bool TBMotoresHid::DevListBoxClick(int indice)
{
    // Any previous device is closed before the index check, so an invalid index leaves no device
    // open.
    dispositivo_.reset();
    atual_ = -1;
    comprimento_ = kComprimentoRelatorioPadrao;
    if (indice < 0 || indice >= int(lista_.size()))
        return false;
    const TDispositivoHid& d = lista_[size_t(indice)];
    // Needed for objects built with an injected enumerator, which did not start the library.
    if (!biblioteca_)
        biblioteca_ = Biblioteca();
    hid_device* aberto = hid_open_path(d.caminho.toLocal8Bit().constData());
    if (!aberto) {
        ReportaFalha(QStringLiteral("Não foi possível abrir o dispositivo USB %1 (%2): %3")
                         .arg(NomeNaLista(d), d.caminho, Texto(hid_error(nullptr))));
        return false;
    }
    dispositivo_.reset(aberto);
    atual_ = indice;
    // hidraw has no input buffer count to set; the output report length
    // comes from the report descriptor.
    const int n = ComprimentoRelatorioDoDispositivo(d.caminho);
    // A descriptor that cannot be read or parsed gives 0, and the length falls back to the report
    // id plus kCaracteresHid characters.
    comprimento_ = n > 0 ? n : kComprimentoRelatorioPadrao;
    return true;
}

TEnvio TBMotoresHid::EnviaComando(const QString& text)
{
    if (text.isEmpty())
        return {TResultadoEnvio::Vazio, text, {}};
    if (!dispositivo_) {
        return {TResultadoEnvio::Falhou, text,
                QStringLiteral("Comando \"%1\" não enviado: o posicionador USB (VID 1781, PID 07D1) não foi "
                               "encontrado.")
                    .arg(text)};
    }
    const QByteArray relatorio = RelatorioHid(text, comprimento_);
    // hid_write signals failure with a negative count; any other result counts as sent.
    const int escritos = hid_write(dispositivo_.get(), reinterpret_cast<const unsigned char*>(relatorio.constData()),
                                   size_t(relatorio.size()));
    if (escritos < 0) {
        const QString erro = QStringLiteral("Erro ao enviar \"%1\" ao posicionador USB: %2")
                                 .arg(text, Texto(hid_error(dispositivo_.get())));
        ReportaFalha(erro);
        return {TResultadoEnvio::Falhou, text, erro};
    }
    return {TResultadoEnvio::Enviado, text, {}};
}

TEnvio TBMotoresHid::Comando(TComandoMotor comando)
{
    const TComandoFixo& c = ComandoFixo(comando);
    // The Queixeira commands have a null HID text in the table, so they return SemLigacao without
    // touching the device.
    if (!c.hid) {
        return {TResultadoEnvio::SemLigacao, {},
                QStringLiteral("O comando \"%1\" da queixeira não existe na ligação USB.").arg(QLatin1String(c.nome))};
    }
    return EnviaComando(QString::fromLatin1(c.hid));
}

TEnvio TBMotoresHid::MoveFoco(const TFoco& foco)
{
    return EnviaComando(TextoFocoHid(foco));
}

QStringList TBMotoresHid::Nomes() const
{
    QStringList nomes;
    for (const TDispositivoHid& d : lista_)
        nomes << NomeNaLista(d);
    return nomes;
}

void TBMotoresHid::MonitoraDispositivos(int intervalo)
{
    // Intervals below 50 ms are raised to 50. Calling again restarts the timer with the new
    // interval.
    monitor_.start(std::max(50, intervalo));
}

void TBMotoresHid::Verifica()
{
    QStringList agora;
    try {
        // The enumerator is called directly, so an injected one is polled too. An error skips this
        // tick and keeps the current list.
        for (const TDispositivoHid& d : enumerador_())
            agora << d.caminho;
    } catch (const Error&) {
        return;
    }
    // The comparison is order-sensitive: the same devices listed in a different order also trigger
    // a rebuild, which closes and reopens the current device.
    if (agora != caminhos_)
        HidCtlDeviceChange();
}

} // namespace kx
