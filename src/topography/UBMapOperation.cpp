#include "UBMapOperation.h"

#include "UBAlertService.h"
#include "UBArquivosExame.h"
#include "UBErrors.h"
#include "UBFormatosArquivo.h"
#include "UBGrupoArquivos.h"
#include "UBIniSettings.h"
#include "UBSafeFile.h"

#include "kestrax_plausibility.h"

#include <QFileInfo>

#include <cstring>
#include <sys/stat.h>
#include <string_view>

namespace kx {

namespace {

// Lines of a file held in memory; "\n" ends a line and a "\r" before it is
// dropped, so files with LF only read as well. Past the end there are no lines.
class Linhas {
public:
    explicit Linhas(const QByteArray& data) : p_(data.constData()), end_(data.constData() + data.size()) {}

    bool Proxima(std::string_view& linha)
    {
        if (p_ >= end_)
            return false;
        const auto* nl = static_cast<const char*>(std::memchr(p_, '\n', size_t(end_ - p_)));
        const char* fim = nl ? nl : end_;
        linha = std::string_view(p_, size_t(fim - p_));
        if (!linha.empty() && linha.back() == '\r')
            linha.remove_suffix(1);
        p_ = nl ? nl + 1 : end_;
        return true;
    }

    // Whether any line still to come holds more than blanks.
    bool RestaConteudo() const
    {
        for (const char* q = p_; q < end_; ++q) {
            if (!EhBranco(*q) && *q != '\n')
                return true;
        }
        return false;
    }

private:
    const char* p_;
    const char* end_;
};

QString Citado(std::string_view texto)
{
    constexpr size_t kMax = 40;
    QString s = QString::fromLatin1(texto.data(), qsizetype(std::min(texto.size(), kMax)));
    if (texto.size() > kMax)
        s += QStringLiteral("...");
    return s;
}

[[noreturn]] void FalhaDecimal(std::string_view texto, const QString& nome, int linha)
{
    throw ConvertError(QStringLiteral("'%1' não é um número válido (arquivo %2, linha %3).")
                           .arg(Citado(texto), nome)
                           .arg(linha));
}

// One quantity of the exam files and its plausibility rule
// (kestrax_plausibility.h), named with its range for the refusal.
struct Grandeza {
    bool (*plausivel)(double);
    const char* nome; // "uma curvatura plausível"
    double minimo, maximo;
    const char* unidade;
    bool zeroSemValor; // 0 is accepted below the range: an empty column
};

const Grandeza kCurvatura{[](double v) { return kx_plausible_curvature(v) != 0; }, "uma curvatura plausível",
                          KX_CURVATURE_MIN_D, KX_CURVATURE_MAX_D, "dioptrias", true};
const Grandeza kRaioAnel{[](double v) { return kx_plausible_ring_radius(v) != 0; }, "um raio de anel plausível", 0.0,
                         KX_RING_RADIUS_MAX_PX, "pixels", false};
const Grandeza kPosicaoImagem{[](double v) { return kx_plausible_picture_position(v) != 0; },
                              "uma posição plausível na imagem central", -KX_PICTURE_POSITION_MAX_PX,
                              KX_PICTURE_POSITION_MAX_PX, "pixels", false};

[[noreturn]] void FalhaFaixa(std::string_view texto, const Grandeza& g, const QString& nome, int linha, int coluna)
{
    QString faixa = QStringLiteral("entre %1 e %2 %3").arg(g.minimo).arg(g.maximo).arg(QString::fromUtf8(g.unidade));
    if (g.zeroSemValor)
        faixa += QStringLiteral(", ou 0 (sem valor)");
    const QString onde = coluna < 0 ? QStringLiteral("arquivo %1, linha %2").arg(nome).arg(linha)
                                    : QStringLiteral("arquivo %1, linha %2, coluna %3").arg(nome).arg(linha).arg(coluna);
    throw ConvertError(QStringLiteral("'%1' não é %2: deve estar %3 (%4).")
                           .arg(Citado(AparaBrancos(texto)), QString::fromUtf8(g.nome), faixa, onde));
}

// Lines ended by CR alone are not lines to this reader (it would take a whole
// file as one line and read its values into the wrong meridians): refused,
// naming the first. CR LF and CR CR LF end a line as LF does.
void RecusaCrSozinho(const QByteArray& data, const QString& nome)
{
    int linha = 1;
    const char* p = data.constData();
    const char* const end = p + data.size();
    for (; p < end; ++p) {
        if (*p == '\n') {
            ++linha;
        } else if (*p == '\r') {
            const char* q = p;
            while (q < end && *q == '\r')
                ++q;
            if (q < end && *q != '\n')
                throw ConvertError(QStringLiteral("O arquivo %1 tem uma linha terminada só por CR (linha %2): "
                                                  "os arquivos de exame terminam as linhas com CR LF ou LF.")
                                       .arg(nome)
                                       .arg(linha));
            p = q - 1;
        }
    }
}

[[noreturn]] void FalhaInteiro(std::string_view texto, const QString& nome, int linha)
{
    throw ConvertError(QStringLiteral("'%1' não é um valor inteiro válido (arquivo %2, linha %3).")
                           .arg(Citado(texto), nome)
                           .arg(linha));
}

// False when the member does not exist; throws when it exists but cannot be
// taken as an exam file. Opened without following a link and without
// blocking on a FIFO; type and size are checked on the descriptor.
bool LeArquivo(const TBGrupoArquivos& grupo, const QString& membro, const QString& path, QByteArray& data)
{
    const TBFd fd = grupo.AbreMembro(membro);
    if (!fd)
        return false;
    struct stat st {};
    if (::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kTamanhoMaximoArquivoExame)
        throw ConvertError(QStringLiteral("O arquivo \"%1\" não é um arquivo de exame: tem %2 bytes.")
                               .arg(path)
                               .arg(qint64(st.st_size)));
    data = ReadRegularFd(fd.Get(), kTamanhoMaximoArquivoExame, path);
    return true;
}

// Counts one kind of line defect and names its first line.
struct Ocorrencias {
    int quantidade = 0;
    int primeira = 0;
    void Anota(int linha)
    {
        if (quantidade++ == 0)
            primeira = linha;
    }
};

void LeMatriz(const QByteArray& data, const QString& nome, const Grandeza& grandeza, TMatrizAngAnel& matriz,
              QStringList& avisos)
{
    RecusaCrSozinho(data, nome);
    Linhas linhas(data);
    Ocorrencias curtas, longas;
    int lidas = 0;
    for (int i = 0; i < kMeridianos; ++i) {
        std::string_view linha;
        if (!linhas.Proxima(linha))
            break; // the rows left keep their zeros
        ++lidas;
        int k = 0;
        bool sobra = false;
        size_t pos = 0;
        while (pos < linha.size()) {
            while (pos < linha.size() && EhBranco(linha[pos]))
                ++pos;
            if (pos == linha.size())
                break;
            if (k == kColunasAnel) {
                sobra = true;
                break;
            }
            const size_t inicio = pos;
            while (pos < linha.size() && !EhBranco(linha[pos]))
                ++pos;
            const std::string_view valor = linha.substr(inicio, pos - inicio);
            const auto convertido = ConverteDecimalTolerante(valor);
            if (!convertido)
                FalhaDecimal(valor, nome, i + 1);
            if (!grandeza.plausivel(*convertido))
                FalhaFaixa(valor, grandeza, nome, i + 1, k);
            matriz[size_t(i)][size_t(k++)] = *convertido + 0.0; // "-0" is 0

        }
        if (k < kColunasAnel)
            curtas.Anota(i + 1);
        if (sobra)
            longas.Anota(i + 1);
    }
    if (lidas < kMeridianos)
        avisos << QStringLiteral("%1: o arquivo tem %2 linhas; os meridianos %3 a %4 ficam em 0.")
                      .arg(nome)
                      .arg(lidas)
                      .arg(lidas + 1)
                      .arg(kMeridianos);
    if (curtas.quantidade > 0)
        avisos << QStringLiteral("%1: %2 linha(s) com menos de %3 valores (a primeira é a linha %4); "
                                 "as colunas que faltam ficam em 0.")
                      .arg(nome)
                      .arg(curtas.quantidade)
                      .arg(kColunasAnel)
                      .arg(curtas.primeira);
    if (longas.quantidade > 0)
        avisos << QStringLiteral("%1: %2 linha(s) com mais de %3 valores (a primeira é a linha %4); "
                                 "os valores além do %3º foram ignorados.")
                      .arg(nome)
                      .arg(longas.quantidade)
                      .arg(kColunasAnel)
                      .arg(longas.primeira);
    if (lidas == kMeridianos && linhas.RestaConteudo())
        avisos << QStringLiteral("%1: as linhas após a %2ª foram ignoradas.").arg(nome).arg(kMeridianos);
}

void LeAuxiliar(const QByteArray& data, const QString& nome, TDadosAnel& dados, QStringList& avisos)
{
    RecusaCrSozinho(data, nome);
    Linhas linhas(data);
    int numero = 0;
    const auto proxima = [&]() {
        std::string_view linha;
        ++numero;
        if (!linhas.Proxima(linha))
            throw ConvertError(QStringLiteral("Arquivo %1 incompleto: falta a linha %2.").arg(nome).arg(numero));
        return linha;
    };
    // Exam values and the pupil record are positions on the central picture.
    const auto posicao = [&](std::string_view linha, double v) {
        if (!kPosicaoImagem.plausivel(v))
            FalhaFaixa(linha, kPosicaoImagem, nome, numero, -1);
        return v + 0.0;
    };
    const auto decimal = [&](std::string_view linha) {
        const auto v = ConverteDecimalTolerante(linha);
        if (!v)
            FalhaDecimal(linha, nome, numero);
        return posicao(linha, *v);
    };
    const auto inteiro = [&](std::string_view linha) {
        const auto v = ConverteInteiro(linha);
        if (!v)
            FalhaInteiro(linha, nome, numero);
        return *v;
    };

    dados.Valor1 = decimal(proxima());
    dados.Valor2 = decimal(proxima());
    const std::string_view terceira = proxima();
    int primeiro = 0;
    if (AparaBrancos(terceira) == "@") {
        for (auto& p : dados.Pupila) {
            const std::string_view linha = proxima();
            p = inteiro(linha);
            posicao(linha, p);
        }
    } else {
        // Older layout: no marker and no pupil record; line 3 is n_1.
        dados.Pupila.fill(0);
        dados.QtdPorMeridiano[0] = inteiro(terceira);
        primeiro = 1;
    }
    for (int i = primeiro; i < kMeridianos; ++i)
        dados.QtdPorMeridiano[size_t(i)] = inteiro(proxima());

    // Every consumer indexes the 33 columns with these counts.
    Ocorrencias fora;
    int32_t primeiroValor = 0;
    for (int i = 0; i < kMeridianos; ++i) {
        int32_t& n = dados.QtdPorMeridiano[size_t(i)];
        if (kx_plausible_ring_count(n))
            continue;
        if (fora.quantidade == 0)
            primeiroValor = n;
        fora.Anota(i + 1);
        n = n < 0 ? 0 : kQtdAneis;
    }
    if (fora.quantidade > 0)
        avisos << QStringLiteral("%1: %2 contagem(ns) de anéis fora de 0 a %3 (a primeira no meridiano %4, "
                                 "valor %5); lidas como 0 ou %3.")
                      .arg(nome)
                      .arg(fora.quantidade)
                      .arg(kQtdAneis)
                      .arg(fora.primeira)
                      .arg(primeiroValor);
}

} // namespace

TBMapOperation::TBMapOperation() : dados_(std::make_unique<TDadosAnel>()) {}

TBMapOperation::~TBMapOperation() = default;

bool TBMapOperation::CarregaExame(const QString& prefixo)
{
    return CarregaDe(prefixo, QString(), QString());
}

bool TBMapOperation::CarregaExame(const QString& raizExames, int32_t codPaciente, int32_t codExame)
{
    return CarregaDe(PrefixoExame(raizExames, codPaciente, codExame), raizExames, QString::number(codPaciente));
}

bool TBMapOperation::CarregaDe(const QString& prefixo, const QString& raiz, const QString& pastaPaciente)
{
    arquivoM_ = prefixo + QStringLiteral("m.txt");
    arquivoD_ = prefixo + QStringLiteral("d.txt");
    arquivoA_ = prefixo + QStringLiteral("a.txt");
    avisos_.clear();
    carregado_ = false;
    try {
        carregado_ = Carrega(raiz, pastaPaciente);
    } catch (...) {
        Limpa();
        throw;
    }
    if (!carregado_)
        Limpa();
    return carregado_;
}

bool TBMapOperation::Carrega(const QString& raiz, const QString& pastaPaciente)
{
    Limpa();
    const QFileInfo prefixo(arquivoM_.chopped(5));
    // A folder that is not there holds no m.txt; anything else in its place
    // is refused by the opening with a message naming it.
    const QFileInfo pastaExame(raiz.isEmpty() ? prefixo.absolutePath() : JoinPath(raiz, pastaPaciente));
    if (raiz.isEmpty() ? !pastaExame.isDir() : !pastaExame.exists() && !pastaExame.isSymLink()) {
        ShowAlert(QStringLiteral("\r\rArquivo m.txt não encontrado!"), QStringLiteral("S"));
        return false;
    }
    // The shared lock keeps writers out while the three files are read; a
    // write a killed writer left committed is read as its new files.
    const TBPasta pasta = raiz.isEmpty() ? TBPasta::Abre(prefixo.absolutePath()) : TBPasta::Abre(raiz, pastaPaciente);
    const QString base = prefixo.fileName();
    const TBGrupoArquivos grupo(pasta, base, MembrosExame(base), TBGrupoArquivos::Modo::Leitura);
    QByteArray data;
    if (!LeArquivo(grupo, base + QStringLiteral("m.txt"), arquivoM_, data)) {
        ShowAlert(QStringLiteral("\r\rArquivo m.txt não encontrado!"), QStringLiteral("S"));
        return false;
    }
    LeMatriz(data, QFileInfo(arquivoM_).fileName(), kRaioAnel, dados_->Raio, avisos_);
    if (!LeArquivo(grupo, base + QStringLiteral("d.txt"), arquivoD_, data)) {
        ShowAlert(QStringLiteral("\r\rArquivo d.txt não encontrado!"), QStringLiteral("S"));
        return false;
    }
    LeMatriz(data, QFileInfo(arquivoD_).fileName(), kCurvatura, dados_->Curvatura, avisos_);
    if (!LeArquivo(grupo, base + QStringLiteral("a.txt"), arquivoA_, data)) {
        ShowAlert(QStringLiteral("\r\rArquivo a.txt não encontrado!"), QStringLiteral("S"));
        return false;
    }
    LeAuxiliar(data, QFileInfo(arquivoA_).fileName(), *dados_, avisos_);
    return true;
}

void TBMapOperation::Limpa()
{
    // In place: references handed out to the matrices and values stay valid.
    for (auto& linha : dados_->Curvatura)
        linha.fill(0.0);
    for (auto& linha : dados_->Raio)
        linha.fill(0.0);
    dados_->QtdPorMeridiano.fill(0);
    dados_->Pupila.fill(0);
    dados_->Valor1 = 0.0;
    dados_->Valor2 = 0.0;
}

TBMapOperation& MapOperation()
{
    static TBMapOperation reader;
    return reader;
}

} // namespace kx
