#pragma once
// Calculations on the ring data of one exam: the curvature grid (every
// meridian resampled onto whole pixels from the ring centre), the tangential,
// refractive and elevation conversions, simulated keratometry and the values
// the reports and lens screens word.
//
// Meridian m (0..359 here, line m + 1 of the exam files) points at the
// clinical angle 179 - m degrees (0 at the picture's right, counter-clockwise,
// as the examiner sees the central picture); the axes of the keratometry are
// therefore clinical axes.
//
// The object works in place on the curvature matrix and ring counts it is
// given: a caller that needs the loaded values again reloads them.
#include "UBDadosCone.h"
#include "UBTiposExame.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kx {

struct TInfosQX;

constexpr int kSlotsGrade = 301;      // radial slots 0..300, one per pixel
constexpr double kConstanteCeratometrica = 337.5; // K dioptres <-> 337.5 / K mm

// Map types of CalculaMapa.
enum TTipoMapa : int {
    tmAxial = 0,
    tmTangencial = 1,
    tmRefrativo = 2,
    tmElevacao = 3,
    tmOrtoAxial = 4,
    tmOrtoTangencial = 5,
    tmOrtoRefrativo = 6,
    tmNenhum = 7,
    tmOrtoTangencialB = 8, // the second code of the same map
};

// Simulated keratometry over one central zone. Field order is the record's.
struct TDadosCeratometria {
    uint16_t EixoMaisCurvo = 0; // degrees, clinical axis
    uint16_t EixoMaisPlano = 0;
    double RaioZona = 0.0;      // mm
    double KMaisCurvo = 0.0;    // dioptres
    double KMaisPlano = 0.0;
    double KDif = 0.0;
    double RMaisCurvo = 0.0;    // mm
    double RMaisPlano = 0.0;
    double RDif = 0.0;
    double Asf = 0.0;           // dioptres per mm
};

// Why a keratometry gave no result.
enum class TRecusaCeratometria {
    Nenhuma,
    SemValores,         // bad input, or no value in the zone
    ParesExcluidos,     // more than kMaximoParesExcluidos pairs left out
    CurvoJuntoDeLacuna, // the steepest pair borders a pair left out
};

// Pairs with more than this many left out (a quarter of the 180) give no
// keratometry.
constexpr int kMaximoParesExcluidos = 45;
// Widest angle (degrees) between the two measured meridians a missing slot is
// interpolated between: gaps of up to 19 neighbouring meridians are filled.
constexpr int kVaoMaximoPreenchimento = 20;

// How whole the meridian pairs of one keratometry were. A semi-meridian
// without values over the whole zone is filled from its neighbours, or its
// pair is left out (neither steepest nor flattest).
struct TCoberturaCeratometria {
    int ParesPreenchidos = 0; // pairs measured with a filled semi-meridian
    int ParesExcluidos = 0;   // pairs left out
    TRecusaCeratometria Recusa = TRecusaCeratometria::Nenhuma;
};

struct TCelulaGrade {
    double Valor = 0.0;       // dioptres (or the map's unit), two decimals
    double Raio = 0.0;        // 337.5 / Valor in mm when Valor > 25, else 0
    double ValorSpline = 0.0; // the spline's value before rounding
};

// Orders two candidates (a steepest meridian, a steepest point) by their
// values as rounded on the grid; where those tie, by the spline values, which
// rounding to 0.01 D would otherwise flatten into runs of equal neighbours
// around a principal meridian. Spline values within 1e-9 (relative) are a
// true tie: 0, left to the caller's tie rule. Returns -1, 0 or 1.
int ComparaValoresGrade(double valor, double valorSpline, double outro, double outroSpline);

struct TValorGrade {
    double valor = 0.0;  // as rounded on the grid
    double spline = 0.0; // before rounding
};

// Position of the largest of the candidates (ComparaValoresGrade order); an
// empty candidate never wins, nullopt when all are empty. Equal largest
// candidates next to each other (across the ends too when circular) are one
// flat top, and its centre is taken (the later of the two middle ones for an
// even count): two-decimal data, as the exam files hold them, make such tops
// a few degrees wide around a principal meridian. Of several separate tops,
// or when every candidate is equal around a circle, the last one wins
// (ultimo) or the first.
std::optional<int> PosicaoDoMaior(std::span<const std::optional<TValorGrade>> candidatos, bool circular, bool ultimo);

struct TCelulaElevacao {
    double Diferenca = 0.0; // micrometres
    double Esfera = 0.0;    // best-fit sphere
    double Cornea = 0.0;    // reconstructed cornea
};

// What the calculations take from the settings.
struct TParametrosMapa {
    double FatorCorrecao = 0.0; // F, mm per pixel of the central picture
    QString TipoCone;
    double Z0 = 0.0;
    int32_t QtdAneis = kQtdAneis;
};

TParametrosMapa ParametrosMapa(const TInfosQX& infos);

// Power <-> radius on the keratometric scale; a power that is not positive
// has no radius (0), as the exports write it.
double RaioDePotencia(double dioptrias);

class TBFuncoesMapas {
public:
    TBFuncoesMapas(TMatrizAngAnel& curvatura, const TMatrizAngAnel& raios, TVetorAng& contagem, double valor1,
                   double valor2, const TParametrosMapa& parametros,
                   TFonteDadosCone fonteCone = FonteDadosConeInstalada());
    TBFuncoesMapas(TDadosAnel& exame, const TParametrosMapa& parametros,
                   TFonteDadosCone fonteCone = FonteDadosConeInstalada());
    ~TBFuncoesMapas();
    TBFuncoesMapas(const TBFuncoesMapas&) = delete;
    TBFuncoesMapas& operator=(const TBFuncoesMapas&) = delete;

    // Runs the steps of the map type, grids the curvature matrix and takes the
    // grid statistics. False when the map could not be computed as asked
    // (after its message): bad ring counts or scale factor, cone data missing,
    // or a gridding failure (the grid then holds what was stored before it).
    bool CalculaMapa(int tipoMapa);

    // 0 (zone means), 1 (extremes of the meridian pairs), 2 (single steepest
    // point, zone edge). Other values are refused when keratometry runs.
    void DefineMetodoCeratometria(int metodo) { metodo_ = metodo; }
    int MetodoCeratometria() const { return metodo_; }

    // Keratometry over the zone of radius zona (mm) with the selected method;
    // the record is kept and copied to dados. False, with a message and the
    // record left as it was, for an unknown method or a zone without values.
    // Asf keeps its earlier value when the gradient cannot be taken.
    bool Ceratometria(double zona, TDadosCeratometria& dados);
    const TDadosCeratometria& DadosCeratometria() const { return ceratometria_; }
    // Coverage of the last Ceratometria call, refused or not.
    const TCoberturaCeratometria& CoberturaCeratometria() const { return cobertura_; }

    // The same computation without state or messages: nullopt when it cannot
    // be done; Asf is NaN when the gradient cannot be taken. The coverage,
    // when asked for, is written whatever the outcome.
    std::optional<TDadosCeratometria> CalculaCeratometria(double zona, int metodo,
                                                          TCoberturaCeratometria* cobertura = nullptr) const;

    double ValorCentral() const { return valorCentral_; }
    double RaioCentral() const { return RaioDePotencia(valorCentral_); }
    double ValorMaximo() const { return valorMaximo_; }
    double RaioMinimo() const { return RaioDePotencia(valorMaximo_); }
    double Valor1() const { return valor1_; }
    double Valor2() const { return valor2_; }
    // Name of the last map type computed ("Axial", "Tangencial", ...).
    const QString& NomeMapa() const { return nomeMapa_; }
    double FatorCorrecao() const { return parametros_.FatorCorrecao; }

    // Grid slot: meridian 0..359, slot 0..300 (pixels from the ring centre).
    const TCelulaGrade& Celula(int meridiano, int slot) const;
    const TCelulaElevacao& CelulaElevacao(int meridiano, int slot) const;

    // Per-ring results of the elevation reconstruction: ring height H (mm),
    // corneal elevation Ec, best-fit-sphere elevation Eb and difference Ed
    // (mm after the reconstruction, micrometres after the elevation map).
    const TMatrizAngAnel& AlturaAnel() const;
    const TMatrizAngAnel& ElevacaoCornea() const;
    const TMatrizAngAnel& ElevacaoEsfera() const;
    const TMatrizAngAnel& ElevacaoDiferenca() const;

    // Grids one elevation matrix into its field of the elevation grid:
    // "elevDiff", "elevBFS" or "elevCornea". Any other name is refused with a
    // message. False on refusal or gridding failure.
    bool InterpolaElevacao(const QString& destMatrix);

    static QString NomeTipoMapa(int tipoMapa);

private:
    enum class TDestino { Curvatura, Diferenca, Esfera, Cornea };
    struct TMatrizes;

    bool ValidaEntrada(bool orto);
    void ConverteTangencial();
    bool ReconstroiElevacao();
    void ConverteRefrativo();
    bool CalculaElevacao();
    bool Interpola(const TMatrizAngAnel& valores, TDestino destino);
    bool InterpolaElevacoes();
    template <size_t N, typename Guarda>
    bool InterpolaCom(const std::array<const TMatrizAngAnel*, N>& valores, Guarda guarda);
    void Estatisticas();
    double Gradiente(int meridiano) const; // NaN when it cannot be taken
    void PreparaElevacao();

    TMatrizAngAnel& curvatura_;
    const TMatrizAngAnel& raios_;
    TVetorAng& contagem_;
    double valor1_;
    double valor2_;
    TParametrosMapa parametros_;
    TFonteDadosCone fonteCone_;

    std::vector<TCelulaGrade> grade_;
    std::vector<TCelulaElevacao> gradeElevacao_;
    std::unique_ptr<TMatrizes> matrizes_;

    TDadosCeratometria ceratometria_;
    TCoberturaCeratometria cobertura_;
    double valorCentral_ = 0.0;
    double valorMaximo_ = 0.0;
    int metodo_ = 0;
    QString nomeMapa_;
    bool falhaAlertada_ = false; // one gridding alert per CalculaMapa
    bool gradeLimpa_ = true;     // nothing stored since the grid was made
    bool elevacaoLimpa_ = false; // the same for the elevation grid
};

} // namespace kx
