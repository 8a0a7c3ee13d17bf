// Clinical records on the embedded engine with 100 000 patients and 300 000
// exams: the searches the patient screens run per keystroke, a patient's
// exam list, selecting an exam in the browser until its axial preview is
// drawn, and saving one exam with its two 60 KB pictures.
//
//   bench_records [DIR]   DIR keeps the filled database between runs
//                         (default: a temporary folder, filled each time)
#include "UBArquivosExame.h"
#include "UBDatabaseCreation.h"
#include "UBExames.h"
#include "UBGlobals.h"
#include "UBMapHandOver.h"
#include "UDArquivos.h"
#include "UDExames.h"
#include "UDPacientes.h"
#include "UfrmDataModule.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Fill inserts exactly three exams per patient: exam i goes to patient 1 + i % 100000, so 300 000
// exams are spread evenly.
constexpr int kPatients = 100000;
constexpr int kExams = 300000;

// Names are drawn as one first name and two last names from these lists, giving 24 × 24 × 24
// combinations with repeats. Accented entries exercise the searches on non-ASCII text.
const char* const kFirst[] = {"ANA", "BRUNO", "CARLA", "DANIEL", "EDUARDO", "FERNANDA", "GABRIEL", "HELENA", "IGOR",
                              "JOÃO", "JOSÉ", "JULIANA", "LUCAS", "MARIA", "MARCOS", "NATÁLIA", "OTÁVIO", "PAULO",
                              "RAFAEL", "SILVIA", "TATIANA", "VINÍCIUS", "WAGNER", "YARA"};
const char* const kLast[] = {"SILVA", "SANTOS", "OLIVEIRA", "SOUZA", "RODRIGUES", "FERREIRA", "ALVES", "PEREIRA",
                             "LIMA", "GOMES", "COSTA", "RIBEIRO", "MARTINS", "CARVALHO", "ALMEIDA", "LOPES",
                             "SOARES", "FERNANDES", "VIEIRA", "BARBOSA", "ROCHA", "DIAS", "NASCIMENTO", "ANDRADE"};

QString RandomName(QRandomGenerator& rng)
{
    auto pick = [&](const auto& list) { return QString::fromUtf8(list[rng.bounded(int(std::size(list)))]); };
    return pick(kFirst) + QLatin1Char(' ') + pick(kLast) + QLatin1Char(' ') + pick(kLast);
}

// All rows go in through one transaction with a single commit at the end. The generator is seeded
// with 42, so each fill produces the same names and numbers.
void Fill(const QString& location)
{
    QElapsedTimer t;
    t.start();
    kx::fb::TConnection c;
    c.Attach(location, QStringLiteral("sysdba"), QStringLiteral("wvlk58"));
    c.StartTransaction();
    QRandomGenerator rng(42);
    {
        kx::fb::TStatement insert(c, QStringLiteral(
                                         "INSERT INTO PACIENTES (CODIGO, CODMEDICO, NOME, RG, DATANASCIMENTO, DTCADASTRO, "
                                         "ULTIMOEXAME, TOTALEXAMES) VALUES (GEN_ID(CODIGO_PACIENTES, 1), 0, :Nome, :Rg, "
                                         ":Nasc, :Cad, '', 3)"));
        kx::fb::TParams p;
        for (int i = 1; i <= kPatients; ++i) {
            p.Set(QStringLiteral("Nome"), RandomName(rng));
            // bounded excludes its upper limit, so RG runs from 1 to 9 999 999.
            p.Set(QStringLiteral("Rg"), QString::number(rng.bounded(1, 10000000)));
            p.Set(QStringLiteral("Nasc"), QStringLiteral("01/02/1970"));
            // Registration dates cycle through 1500 consecutive days.
            p.Set(QStringLiteral("Cad"), QDate(2020, 1, 1).addDays(i % 1500));
            insert.Execute(p);
        }
    }
    {
        // The five doctors the exams name (the exams' doctor must exist).
        kx::fb::TStatement insert(c, QStringLiteral("INSERT INTO MEDICOS (CODIGO, NOME) "
                                                    "VALUES (GEN_ID(CODIGO_MEDICOS, 1), :Nome)"));
        kx::fb::TParams p;
        for (int i = 1; i <= 5; ++i) {
            p.Set(QStringLiteral("Nome"), QStringLiteral("MEDICO %1").arg(i));
            insert.Execute(p);
        }
    }
    {
        kx::fb::TStatement insert(c, QStringLiteral(
                                         "INSERT INTO EXAMES (CODIGO, CODPACIENTE, CODRESP, DATA, HORA, OLHO, INDCONF, "
                                         "TIPOEXAME, BACKUP, NUMANEIS, TIPOCONE) VALUES (GEN_ID(CODIGO_EXAMES, 1), :P, "
                                         ":M, :D, :H, :O, 95.5, 'T', '', 32, 'QX')"));
        kx::fb::TParams p;
        for (int i = 0; i < kExams; ++i) {
            const int patient = 1 + (i % kPatients);
            p.Set(QStringLiteral("P"), patient);
            p.Set(QStringLiteral("M"), 1 + (i % 5));
            // i / kPatients is 0, 1 or 2, so each patient's three exams fall on three consecutive
            // days. The times are at most 3599 s after 08:00, all before 09:00.
            p.Set(QStringLiteral("D"), QDate(2021, 1, 1).addDays(i / kPatients));
            p.Set(QStringLiteral("H"), QTime(8, 0).addSecs(i % 3600));
            p.Set(QStringLiteral("O"), i % 2 ? QStringLiteral("OS") : QStringLiteral("OD"));
            insert.Execute(p);
        }
    }
    c.Commit();
    std::printf("filled %d patients and %d exams in %.1f s\n", kPatients, kExams, double(t.elapsed()) / 1000.0);
}

struct Figures {
    double median = 0, p95 = 0, worst = 0;
};

// Calls run(i) for i = 0 to runs-1 and times each call. The p95 index is min(size-1, size*95/100):
// for 210 runs that is index 199, and for 20 runs index 19, the worst.
Figures Measure(int runs, const std::function<void(int)>& run)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        run(i);
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.back()};
}

void Print(const char* what, const Figures& f, const char* aim)
{
    std::printf("%-52s median %7.3f ms  p95 %7.3f ms  worst %7.3f ms  (aim %s)\n", what, f.median, f.p95, f.worst, aim);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    // With a DIR argument the database file is kept there and only filled if it does not exist
    // yet. Otherwise the temporary folder is filled on every run.
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    QDir().mkpath(dir);
    const QString location = QDir(dir).absoluteFilePath(QStringLiteral("DATABASE.GDB"));
    try {
        if (!QFileInfo::exists(location)) {
            kx::CreateDatabase(location, {});
            Fill(location);
        }
        kx::TDMPrincipal dm;
        if (!dm.PSetDataBaseName(location)) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(location));
            return 1;
        }
        std::printf("database %s: %d patients, %d exams\n", qPrintable(location), kx::UDPacientes::CountPatients(dm),
                    kx::TDExames(dm).CountExams());

        // Typing a name: each keystroke re-runs the search and shows the first screenful.
        const QStringList typed = {"S",  "SI",   "SIL",   "SILV",    "SILVI",     "SILVIA",      "SILVIA ",
                                   "M",  "MA",   "MAR",   "MARI",    "MARIA",     "MARIA S",     "MARIA SO",
                                   "jo", "joã",  "joão",  "joão p",  "joão per",  "ZZ",          "X"};
        Print("name prefix search (search window), per keystroke",
              Measure(typed.size() * 10, [&](int i) {
                  kx::UDPacientes::SearchByName(dm, dm.IBQueryBuscaPac, typed[i % typed.size()]);
              }),
              "< 10 ms");
        const QStringList digits = {"1", "12", "123", "1234", "12345", "123456", "9", "98", "987", "9876", "98765"};
        Print("record-number search (browser box), per keystroke",
              Measure(digits.size() * 10, [&](int i) {
                  kx::UDPacientes::SearchForBrowser(dm, dm.IBQueryPacientes, digits[i % digits.size()]);
              }),
              "< 10 ms");
        Print("name prefix search (browser box), per keystroke",
              Measure(typed.size() * 10, [&](int i) {
                  // The browser box gets the typed text upper-cased, while the search window gets
                  // it as typed.
                  kx::UDPacientes::SearchForBrowser(dm, dm.IBQueryPacientes, typed[i % typed.size()].toUpper());
              }),
              "< 10 ms");
        Print("empty search box: every patient in name order",
              Measure(20, [&](int) { kx::UDPacientes::SearchByName(dm, dm.IBQueryBuscaPac, QString()); }), "< 10 ms");

        QRandomGenerator rng(7);
        int rows = 0;
        Print("a patient's exam list (all rows)",
              Measure(500, [&](int) {
                  kx::TIBDataSet& q = dm.IBQueryExames;
                  q.Close();
                  q.SetSQL(QStringLiteral("SELECT * FROM Exames WHERE Exames.CodPaciente = :codigoPaciente"));
                  // bounded excludes the upper limit, so any patient from 1 to kPatients is
                  // picked. With the filled data each one has three exams, and `rows` adds up what
                  // was actually fetched.
                  q.SetParam(QStringLiteral("codigoPaciente"), rng.bounded(1, kPatients + 1));
                  q.Open();
                  q.FetchAll();
                  rows += q.rowCount();
                  q.Close();
              }),
              "< 10 ms");
        std::printf("  (%.1f exams per patient listed)\n", rows / 500.0);

        // Selecting an exam in the browser: the exam row by its text, its ring
        // files, and the axial preview the map module draws.
        {
            QTemporaryDir exams;
            // The global paths and settings are set before the browser and hand-over objects are
            // built. The correction factor matches the 0.0185 used for the ring radii below.
            kx::Paths.EXAMES = exams.path();
            kx::Paths.DIRMAPAS = QStringLiteral(KX_MODULES_DIR);
            kx::Infos.FatorCorrecao = 0.0185;
            kx::Infos.Z0 = 60.0;
            kx::Infos.TipoCone = QStringLiteral("1");
            kx::Infos.QtdAneis = 32;
            kx::TBExames browser(dm);
            kx::TBMapHandOver handOver(dm, browser);
            // A 7.8 mm sphere as the simulated instrument sees it.
            auto ring = std::make_unique<kx::TDadosAnel>();
            for (int m = 0; m < kx::kMeridianos; ++m) {
                ring->QtdPorMeridiano[size_t(m)] = kx::kQtdAneis;
                ring->Curvatura[size_t(m)][0] = 337.5 / 7.8;
                for (int j = 1; j <= kx::kQtdAneis; ++j) {
                    ring->Curvatura[size_t(m)][size_t(j)] = 337.5 / 7.8;
                    // Ring j sits at 0.40 + (j-1) × 3.20/31 mm, converted to pixels at 0.0185 mm
                    // per pixel: ring 1 at about 21.6 px and ring 32 at 3.60 mm, about 194.6 px.
                    ring->Raio[size_t(m)][size_t(j)] = (0.40 + (j - 1) * 3.20 / 31.0) / 0.0185;
                }
            }
            struct Pick {
                int patient;
                QString text;
            };
            std::vector<Pick> picks;
            // Random patients are tried until 50 exams are found that the browser can select by
            // caption. For each, the D, M and A ring files are written under the exam's prefix, so
            // the preview has data to draw. Only the first selectable exam of each patient is
            // taken, but a patient can be drawn more than once.
            while (picks.size() < 50) {
                const int patient = rng.bounded(1, kPatients + 1);
                for (const auto& item : browser.ListExams(patient)) {
                    if (!browser.SelectExamByCaption(patient, item.text))
                        continue;
                    const QString prefix = kx::PrefixoExame(exams.path(), patient, browser.CurrentExam().codigo);
                    kx::GravaArquivoD(prefix, ring->Curvatura);
                    kx::GravaArquivoM(prefix, ring->Raio);
                    kx::GravaArquivoA(prefix, ring->QtdPorMeridiano, 319.5, 239.5, kx::TMatPup{});
                    picks.push_back({patient, item.text});
                    break;
                }
            }
            int drawn = 0;
            Print("browser: select an exam until its axial preview is drawn",
                  Measure(int(picks.size()) * 2, [&](int i) {
                      const Pick& p = picks[size_t(i) % picks.size()];
                      if (browser.SelectExamByCaption(p.patient, p.text) && !handOver.Preview(nullptr).isEmpty())
                          ++drawn;
                  }),
                  "< 50 ms");
            std::printf("  (%d of %zu previews drawn)\n", drawn, picks.size() * 2);
        }

        // 60 KB of random bytes per picture; the contents are only stored, never decoded.
        QByteArray central(60 * 1024, '\0'), lateral(60 * 1024, '\0');
        for (int i = 0; i < central.size(); ++i) {
            central[i] = char(rng.generate());
            lateral[i] = char(rng.generate());
        }
        kx::TDExames exams(dm);
        const QTime base = QTime(20, 0);
        Print("insert one exam + two 60 KB pictures, with commits",
              Measure(100, [&](int i) {
                  const int patient = rng.bounded(1, kPatients + 1);
                  // Times start at 20:00 and advance one second per run. That gives each inserted
                  // exam a distinct time for FindExamCode to look up, and keeps them apart from
                  // the filled exams, which are all before 09:00.
                  const QTime time = base.addSecs(i);
                  exams.AddExam(patient, 1, QDate::currentDate(), time, QStringLiteral("OD"), 97.0, QStringLiteral("T"),
                                QString(), QString(), QString(), 32, QStringLiteral("QX"));
                  const int code = exams.FindExamCode(patient, 1, QDate::currentDate(), time);
                  QBuffer c(&central), l(&lateral);
                  c.open(QIODevice::ReadOnly);
                  l.open(QIODevice::ReadOnly);
                  kx::UDArquivos::AddExamPictures(dm, code, c, l);
              }),
              "< 20 ms");
        // Disconnected first; the cleanup then uses a connection of its own.
        dm.PDesconectionDataBase();
        // Leave a kept database as it was filled.
        if (argc > 1) {
            kx::fb::TConnection c;
            c.Attach(location, QStringLiteral("sysdba"), QStringLiteral("wvlk58"));
            c.StartTransaction();
            // The filled data has no ARQUIVOS rows, and every exam it holds is before 09:00. So
            // these deletions remove only what this run inserted.
            for (const char* sql : {"DELETE FROM ARQUIVOS", "DELETE FROM EXAMES WHERE HORA >= '20:00:00'"})
                kx::fb::TStatement(c, QString::fromLatin1(sql)).Execute({});
            c.Commit();
        }
    } catch (const kx::Error& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message().trimmed()));
        return 1;
    }
    return 0;
}
