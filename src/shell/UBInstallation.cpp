/*
 * Builds and repairs a data installation, which is a folder tree plus four settings files filled
 * from built-in default sections. ResolveDataFolder picks the folder. CreateInstallation makes the
 * folders, links the map modules, clears leftover temporaries and writes the camera, backup, kind
 * 2 and kind 0 files, in that order. InstallationExists looks only for the kind 0 file.
 * CompleteInstallationSettings reuses the same section builders to add absent files, keys and
 * folders to an existing installation; without apply it only reports them. The hook set by
 * SetInstallStepHook is called after each stage.
 */
#include "UBInstallation.h"

#include "UBConstantes.h"
#include "UBErrors.h"
#include "UBIniFile.h"
#include "UBIniSettings.h"
#include "UBSafeFile.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <array>
#include <utility>
#include <vector>

namespace kx {

namespace {

using Entry = std::pair<QString, QString>; // key, value
// One INI section; entries is a vector rather than a map so keys reach SetString in the listed
// order.
struct Section {
    QString name;
    std::vector<Entry> entries;
};

// A relative path is resolved against the process's current directory, then cleaned of "." and
// ".." parts and doubled separators; from /home/u, "a/../b" becomes "/home/u/b".
QString Absolute(const QString& path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

// Default content shared by the kind 0 and kind 2 files; only QX/Tipo differs, since it holds
// modelType. Callers pass dir already absolute, so every path written here is absolute.
std::vector<Section> MainFileSections(const QString& dir, const TInstallationOptions& o, int modelType)
{
    const auto in = [&dir](const char* name) { return JoinPath(dir, QString::fromUtf8(name)); };
    // A relative modulesDir is fixed against the current directory at the moment of installation,
    // not at run time.
    const QString modules = Absolute(o.modulesDir);
    const QString processing = JoinPath(modules, QStringLiteral("Processamento.so"));
    // An empty mapModulesDir points DIRMAPAS at the installation's own Mapas folder, the one that
    // LinkMapModules fills.
    const QString maps = o.mapModulesDir.isEmpty() ? in("Mapas") : Absolute(o.mapModulesDir);
    // Empty option strings fall back to the application version and today's date as
    // day/month/four-digit year.
    const QString version = o.version.isEmpty() ? QCoreApplication::applicationVersion() : o.version;
    const QString date = o.date.isEmpty() ? QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")) : o.date;

    return {
        {QStringLiteral("QX"),
         {{"Versao", version},
          {"Data", date},
          {"Tipo", QString::number(modelType)},
          {"TipoCone", "1"},
          {"FatorCorrecao", "0.0185"},
          {"FatorCorrecao pixel to mm imagem lateral XS", "0.0230"},
          {"FatorCorrecao pixel to mm imagem lateral YS", "0.0230"},
          {"FatorCorrecao pixel to mm imagem lateral XD", "0.0230"},
          {"FatorCorrecao pixel to mm imagem lateral YD", "0.0230"},
          {"Z0", "60.0"}}},
        {QStringLiteral("DIRETORIOS"),
         {{"DIRQX", dir},
          {"EXAMES", in("Exames")},
          {"BANCODADOS", in("Banco de Dados")},
          {"EXEMPLOS", in("Exemplos")},
          {"LAUDOS", in("Laudos")},
          {"PDFLAUDOS", in("PDF/Laudos")},
          {"PDFEXAMES", in("PDF/Exames")},
          {"PDFDICOM", in("PDF/DICOM")}}},
        // An empty capture module means the program's own capture screen.
        {QStringLiteral("MODULOS"),
         {{"DIGITALIZACAO", ""},
          {"DIGITALIZACAO_ORTO", ""},
          {"PROCESSAMENTO", processing},
          {"PROCESSAMENTO_ORTO", processing},
          {"DIRMAPAS", maps},
          {"ULTIMACALIB", ""},
          {"AUTO", "0"}}},
        {QStringLiteral("BACKUP"),
         {{"MODULO", JoinPath(modules, QStringLiteral("Backup.so"))},
          {"AUTO", "0"},
          {"AUTO_OP1_1", "7"},
          {"AUTO_OP1_2", "0"},
          {"AUTO_OP2", "10"}}},
        {QStringLiteral("OPCOES"),
         {{"DICAS", "1"},
          {"SalvarImagemCaptura", "1"},
          {"sImagemCentral", "1"},
          {"sImagemLateral", "1"},
          {"QualidadeImagem", "90"},
          {"MapaPadraoNovoExame", "Axial"},
          {"TreeViewNodes", ""},
          {"AUTOINCMAP", "0"},
          {"INCMAP", "0.5"},
          {"AUTOANEIS", "1"},
          {"AUTOMINIMAPA", "1"},
          {"AUTOEXAME", "1"},
          {"INDICECONF", "70"},
          {"TIPOCERATOMETRIA", "Simulada"},
          {"IDIOMA", "Portugues"},
          {"TVLCENTRAL", "1"},
          {"TINCREMENTO", "2"},
          {"AUTOPCAPTURA", "1"},
          {"DELAYAUTOPCAPTURA", "500"},
          {"PASSOMOTORX", "1"},
          {"PASSOMOTORY", "1"},
          {"TIPOCALIBRADOR", "1"},
          {"EXIBIRINDICEMAPA", "1"},
          {"PRONT", "0"},
          {"BOTAOSAIR", "1"}}},
        {QStringLiteral("CLINICA"),
         {{"NOME", ""},
          {"ENDERECO", ""},
          {"CidadeEst", ""},
          {"TELEFONE", ""},
          {"OPT1", "1"},
          {"OPT2", "1"},
          {"OPT3", "0"},
          {"MEDICOATIVO", "*** Todos"},
          {"PACIENTEATIVO", ""}}},
        // Connectors stay empty until the tools screen assigns the cameras.
        {QStringLiteral("CAMERA"),
         {{"CAMERACENTRAL", "0"},
          {"CAMERALATERAL", "1"},
          {"CONECTORCENTRAL", ""},
          {"CONECTORLATERALD", ""},
          {"CONECTORLATERALS", ""},
          {"RESOLUCAOX", "640"},
          {"RESOLUCAOY", "480"}}},
        {QStringLiteral("SERIAL"), {{"COM", "/dev/ttyUSB0"}, {"SERIAL_ATIVO", "F"}}},
        {QStringLiteral("MAPA"),
         {{"EXIBEGRADE", "1"},
          {"ESCALAISO", "1"},
          {"EXIBECERATOMETRIAPONTUAL", "0"},
          {"CORCERATOMETRIAPONTUAL", "Preta"},
          {"incAbs", "0.50"},
          {"incAbsCentral", "44"},
          {"MAPADUPLOESCALA", "0"}}},
        {QStringLiteral("PWM"),
         {{"PWMLEDCENTRAL", "50"},
          {"PWMMAXILUMINCAO", "255"},
          {"PWMMINILUMINCAO", "0"},
          {"TEMPOFLASH", "100"}}},
        {QStringLiteral("PID"), {{"kp", "1"}, {"ki", "0"}, {"kd", "1"}, {"tolerancia", "2"}}},
        {QStringLiteral("VESTRAIL"), {{"idtag", ""}, {"ativado", "0"}}},
        {QStringLiteral("PLATAFORMA"),
         {{"LOCALBANCO", ""},
          {"USUARIOBANCO", TBIniSettings::DefaultUSUARIOBANCO()},
          {"SENHABANCO1", TBIniSettings::DefaultSENHABANCO1()},
          {"SENHABANCO2", TBIniSettings::DefaultSENHABANCO2()},
          {"COMANDODESLIGAR", TBIniSettings::DefaultCOMANDODESLIGAR()},
          {"SIMULADOR", o.simulator ? "1" : "0"},
          {"PASTADIGITALIZACAO", in("Digitalizacao")},
          {"PASTANUVEM", in("Nuvem")}}},
    };
}

// Defaults for the kind 4 file; Drive is the installation's own Backup folder, which NamedFolder
// also reads through this key.
std::vector<Section> BackupFileSections(const QString& dir)
{
    // Drive plus the backup module's counters at the values a reset gives them.
    const QString never = QStringLiteral("01/01/2007 00:00:00");
    return {{QStringLiteral("BACKUP"),
             {{"Drive", JoinPath(dir, QStringLiteral("Backup"))},
              {"BackupZerado", "0"},
              {"DiscoAtual", "1"},
              {"ArquivoAtual", "0"},
              {"NumArquivos", "0"},
              {"NumArquivosLau", "0"},
              {"ArquivosGeral", "0"},
              {"NumExamDisco", "0"},
              {"NumExamGeral", "0"},
              {"NumLauDisco", "0"},
              {"UltDsk", never},
              {"UltBkp", never}}}};
}

// Every camera section gets the same values; values[k] pairs with CameraKeyName(TCameraKey(k)), so
// reordering the key enum means reordering this array. With fewer initializers than
// kCameraKeyCount the std::array zero-fills the rest; with more it does not compile.
std::vector<Section> CameraFileSections()
{
    // Mid-range picture settings of a UVC camera; the capture screen's save
    // replaces them with the device's own.
    static const std::array<int, kCameraKeyCount> values = {128, 32, 0, 64, 3, 100, 4600, 1, 1, 0, 156, 1};
    std::vector<Section> sections;
    // One section per camera, for cameras 0 to kCameraCount-1.
    for (int c = 0; c < kCameraCount; ++c) {
        Section s{CameraSectionName(TCamera(c)), {}};
        for (int k = 0; k < kCameraKeyCount; ++k)
            s.entries.emplace_back(CameraKeyName(TCameraKey(k)), QString::number(values[size_t(k)]));
        sections.push_back(std::move(s));
    }
    return sections;
}

// Null means InstallStepDone does nothing.
TInstallStepHook g_stepHook = nullptr;

void WriteSettingsFile(const QString& path, const std::vector<Section>& sections)
{
    // A leftover from an earlier failed attempt is replaced, and removed first
    // so the new file is created private instead of inheriting its mode. A
    // link in its place is not a leftover of ours: the write refuses it.
    const QFileInfo info(path);
    // Only a regular file is removed. A link or folder in its place is left for the INI write to
    // refuse. A remove that fails stops here before any content is written.
    if (info.exists() && info.isFile() && !info.isSymLink() && !QFile::remove(path))
        throw Error(QStringLiteral("Não foi possível substituir o arquivo \"%1\".").arg(path));
    TBIniFile ini(path, kModoArquivoPrivado);
    // All keys are set in memory first, then UpdateFile writes the file once.
    for (const Section& section : sections) {
        for (const auto& [key, value] : section.entries)
            ini.SetString(section.name, key, value);
    }
    ini.UpdateFile();
}

// Adds the keys of sections that the file lacks; a file that has them all is
// not rewritten. Returns "file: SECTION/Key" for each key added.
QStringList AddMissingKeys(const QString& path, const std::vector<Section>& sections, bool apply)
{
    QStringList added;
    TBIniFile ini(path, kModoArquivoPrivado);
    // An unreadable file raises instead of being treated as lacking every key, which would fill it
    // with defaults.
    if (ini.Unreadable())
        throw Error(QStringLiteral("O arquivo \"%1\" existe mas não pôde ser lido (%2); a instalação não foi completada.")
                        .arg(path, ini.ReadError()));
    const auto add = [&](TBIniFile& f) {
        // Clearing first makes the returned list match the last run of add if Update calls it more
        // than once.
        added.clear();
        for (const Section& section : sections) {
            for (const auto& [key, value] : section.entries) {
                // An existing key keeps its value; only absent keys take the default.
                if (f.ValueExists(section.name, key))
                    continue;
                f.SetString(section.name, key, value);
                // For section QX, key Versao and a file named F, the entry reads "F: QX/Versao".
                added << QStringLiteral("%1: %2/%3").arg(QFileInfo(path).fileName(), section.name, key);
            }
        }
    };
    // With apply the additions go through ini.Update; without it add runs on the loaded copy, and
    // no Update or UpdateFile is called here.
    if (apply)
        ini.Update(add);
    else
        add(ini);
    return added;
}

// Keys whose absence a running program reads as a value other than the one
// a new installation writes: completing them must keep that meaning.
void UseAbsentMeaning(std::vector<Section>& sections)
{
    // Only PLATAFORMA/SIMULADOR is replaced, so completing a file writes DefaultSIMULADOR instead
    // of the simulator option that a new installation would use.
    for (Section& section : sections) {
        if (section.name != QLatin1String("PLATAFORMA"))
            continue;
        for (auto& [key, value] : section.entries) {
            if (key == QLatin1String("SIMULADOR"))
                value = TBIniSettings::DefaultSIMULADOR();
        }
    }
}

// The folder of an installation folder as the settings name it; the folder
// under dir when the key is absent or not an absolute path.
QString NamedFolder(const QString& dir, const QString& folder)
{
    struct Key {
        const char* folder;
        int kind;
        const char* section;
        const char* key;
    };
    // Maps each installation folder to the file kind and key that can relocate it. Backup is read
    // from the kind 4 file and the rest from kind 0. Calibracao has no key of its own and is
    // handled below.
    static const Key keys[] = {
        {"Exames", 0, "DIRETORIOS", "EXAMES"},          {"Laudos", 0, "DIRETORIOS", "LAUDOS"},
        {"PDF/Laudos", 0, "DIRETORIOS", "PDFLAUDOS"},    {"PDF/Exames", 0, "DIRETORIOS", "PDFEXAMES"},
        {"PDF/DICOM", 0, "DIRETORIOS", "PDFDICOM"},      {"Banco de Dados", 0, "DIRETORIOS", "BANCODADOS"},
        {"Mapas", 0, "MODULOS", "DIRMAPAS"},             {"Exemplos", 0, "DIRETORIOS", "EXEMPLOS"},
        {"Backup", 4, "BACKUP", "Drive"},                {"Digitalizacao", 0, "PLATAFORMA", "PASTADIGITALIZACAO"},
        {"Nuvem", 0, "PLATAFORMA", "PASTANUVEM"},
    };
    for (const Key& k : keys) {
        if (folder != QLatin1String(k.folder))
            continue;
        // The settings file is read again on each call, so a relocation saved earlier in the same
        // run is seen.
        const TBIniFile ini(JoinPath(dir, TBIniSettings::FileNameOfKind(k.kind)));
        const QString named = ini.ReadString(QLatin1String(k.section), QLatin1String(k.key), QString());
        // An absent or relative value falls through to the default under dir.
        if (QDir::isAbsolutePath(named))
            return QDir::cleanPath(named);
    }
    // Calibracao follows DIRQX. With DIRQX "/srv/qx/", the result is "/srv/qx/Calibracao".
    if (folder == QLatin1String("Calibracao")) {
        const QString dirqx = TBIniFile(JoinPath(dir, TBIniSettings::FileNameOfKind(0)))
                                  .ReadString(QStringLiteral("DIRETORIOS"), QStringLiteral("DIRQX"), QString());
        if (QDir::isAbsolutePath(dirqx))
            return JoinPath(QDir::cleanPath(dirqx), folder);
    }
    return JoinPath(dir, folder);
}

bool IsEmptyFolder(const QString& path)
{
    // Hidden and system entries count, so a folder holding only dot files is not empty. A missing
    // path gives an empty list and counts as empty.
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

} // namespace

// Precedence: the first --data argument, then KESTRAX_DATA, then an absolute XDG_DATA_HOME plus
// "kestrax", then ~/.local/share/kestrax. The result is always absolute.
QString ResolveDataFolder(const QStringList& arguments)
{
    const QString option = QStringLiteral("--data");
    // Starts at 1 to skip the program name; the first --data found wins.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        QString value;
        bool given = false;
        if (arg == option) {
            given = true;
            if (i + 1 < arguments.size())
                value = arguments[i + 1];
        } else if (arg.startsWith(option + QLatin1Char('='))) {
            given = true;
            value = arg.mid(option.size() + 1);
        }
        if (given) {
            // A missing value or one that looks like an option is rejected. "--data --x" raises,
            // and so does a trailing "--data".
            if (value.isEmpty() || value.startsWith(QLatin1String("--")))
                throw Error(QStringLiteral("A opção --data precisa de uma pasta: --data PASTA"));
            return Absolute(value);
        }
    }
    const QString fromEnv = qEnvironmentVariable("KESTRAX_DATA");
    if (!fromEnv.isEmpty())
        return Absolute(fromEnv);
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory specification requires.
    // KESTRAX_DATA above is resolved against the current directory instead.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return Absolute(JoinPath(xdg, QStringLiteral("kestrax")));
    return Absolute(JoinPath(QDir::homePath(), QStringLiteral(".local/share/kestrax")));
}

bool InstallationExists(const QString& dir)
{
    // Only the kind 0 file marks an installation. The other files and the folders may be missing,
    // and CompleteInstallationSettings fills them in.
    return QFileInfo::exists(JoinPath(dir, TBIniSettings::FileNameOfKind(0)));
}

QStringList InstallationFolders()
{
    // Creation order; the same list drives the repair in CompleteInstallationSettings through
    // NamedFolder.
    return {QStringLiteral("Exames"),         QStringLiteral("Laudos"),     QStringLiteral("PDF/Laudos"),
            QStringLiteral("PDF/Exames"),     QStringLiteral("PDF/DICOM"),  QStringLiteral("Banco de Dados"),
            QStringLiteral("Calibracao"),     QStringLiteral("Mapas"),      QStringLiteral("Exemplos"),
            QStringLiteral("Backup"),         QStringLiteral("Digitalizacao"), QStringLiteral("Nuvem")};
}

// The map modules ship with the program; the installation's own map folder
// gets links to them, so DIRMAPAS finds them and a clinic can still add its own.
// A file already there is left alone.
static void LinkMapModules(const QString& modulesDir, const QString& mapsDir)
{
    static const char* const kNames[] = {"Axial",  "Tangencial",  "Refrativo",    "elevacao", "Duplo",
                                         "MultiMapas", "Diferencial", "Aberrometria", "LC_dll"};
    for (const char* name : kNames) {
        const QString file = QString::fromLatin1(name) + QStringLiteral(".so");
        const QString source = JoinPath(Absolute(modulesDir), file);
        const QString target = JoinPath(mapsDir, file);
        // Links only a module that exists as a regular file. exists() is false for a dangling
        // link, so the isSymLink test keeps such a link in place as well.
        if (QFileInfo(source).isFile() && !QFileInfo(target).exists() && !QFileInfo(target).isSymLink())
            QFile::link(source, target);
    }
}

TInstallResult CreateInstallation(const QString& dirArg, const TInstallationOptions& options)
{
    // A blank or whitespace-only argument is rejected before Absolute could turn it into the
    // current directory.
    if (dirArg.trimmed().isEmpty())
        throw Error(QStringLiteral("Nenhuma pasta de dados foi indicada para a instalação."));
    if (options.modulesDir.trimmed().isEmpty())
        throw Error(QStringLiteral("Nenhuma pasta de módulos foi indicada para a instalação."));
    const QString dir = Absolute(dirArg);
    // An existing installation is reported and left untouched, even if some of its other files or
    // folders are gone.
    if (InstallationExists(dir))
        return TInstallResult::AlreadyInstalled;

    const QFileInfo dirInfo(dir);
    // An existing non-folder is rejected here with its own message instead of failing inside
    // CriaPasta.
    if (dirInfo.exists() && !dirInfo.isDir())
        throw Error(QStringLiteral("\"%1\" existe e não é uma pasta.").arg(dir));
    try {
        CriaPasta(dir);
    } catch (const Error& e) {
        throw Error(QStringLiteral("Não foi possível criar a pasta \"%1\": %2").arg(dir, e.Message()));
    }
    // Errors while creating subfolders propagate unwrapped; the kind 0 file is not yet written, so
    // running again retries.
    for (const QString& folder : InstallationFolders())
        CriaPasta(JoinPath(dir, folder));
    // Links are made only when DIRMAPAS points at the installation's own Mapas folder, which
    // matches the choice in MainFileSections.
    if (options.mapModulesDir.isEmpty())
        LinkMapModules(options.modulesDir, JoinPath(dir, QStringLiteral("Mapas")));
    InstallStepDone("pastas");

    // "QX3100.ini" last: until it exists the installation does not count, so a
    // failure before it is repaired by simply running the creation again.
    RemoveStaleSettingsTemporaries(dir);
    // The kind value doubles as modelType for MainFileSections, so Tipo is written as 2 in the
    // kind 2 file and 0 in the kind 0 file.
    const int kinds[] = {5, 4, 2, 0};
    for (const int kind : kinds) {
        const QString name = TBIniSettings::FileNameOfKind(kind);
        const std::vector<Section> sections = kind == 5   ? CameraFileSections()
                                              : kind == 4 ? BackupFileSections(dir)
                                                          : MainFileSections(dir, options, kind);
        WriteSettingsFile(JoinPath(dir, name), sections);
        // Each written file is reported to the hook by its file name.
        InstallStepDone(name.toUtf8().constData());
    }
    return TInstallResult::Created;
}

// Looks up the default that a new installation would write. Section and key match
// case-insensitively, and Tipo always reads "0". An unknown key returns an empty string, which
// cannot be told apart from an empty default such as DIGITALIZACAO.
QString NewInstallationValue(const QString& dirArg, const TInstallationOptions& options, const QString& section,
                             const QString& key)
{
    for (const Section& s : MainFileSections(Absolute(dirArg), options, 0)) {
        if (s.name.compare(section, Qt::CaseInsensitive) != 0)
            continue;
        for (const auto& [k, value] : s.entries) {
            if (k.compare(key, Qt::CaseInsensitive) == 0)
                return value;
        }
    }
    return {};
}

// Returns one line per file, key group, folder or link action. Without apply nothing is written,
// but the same lines are returned, so the result works as a preview.
QStringList CompleteInstallationSettings(const QString& dirArg, const TInstallationOptions& options, bool apply)
{
    const QString dir = Absolute(dirArg);
    if (!InstallationExists(dir))
        throw Error(QStringLiteral("Nenhuma instalação em \"%1\" para completar.").arg(dir));
    QStringList done;
    const int kinds[] = {5, 4, 2, 0};
    for (const int kind : kinds) {
        const QString name = TBIniSettings::FileNameOfKind(kind);
        const QString path = JoinPath(dir, name);
        std::vector<Section> sections = kind == 5   ? CameraFileSections()
                                        : kind == 4 ? BackupFileSections(dir)
                                                    : MainFileSections(dir, options, kind);
        const QFileInfo info(path);
        // A dangling link does not count as absent, so it goes to AddMissingKeys instead of being
        // overwritten.
        if (!info.exists() && !info.isSymLink()) {
            if (apply)
                WriteSettingsFile(path, sections);
            done << QStringLiteral("Settings file written: %1").arg(name);
        } else {
            UseAbsentMeaning(sections);
            const QStringList keys = AddMissingKeys(path, sections, apply);
            if (!keys.isEmpty())
                done << QStringLiteral("Settings keys added: %1").arg(keys.join(QStringLiteral(", ")));
        }
    }
    for (const QString& folder : InstallationFolders()) {
        // NamedFolder honors absolute paths in the settings, so a relocated folder is checked
        // where the settings place it.
        const QString path = NamedFolder(dir, folder);
        if (QFileInfo(path).isDir())
            continue;
        if (apply)
            CriaPasta(path);
        done << QStringLiteral("Folder created: %1").arg(path);
    }
    const QString maps = JoinPath(dir, QStringLiteral("Mapas"));
    // Links are added only to the default Mapas folder, and only while it is empty, so a clinic's
    // own maps folder is never touched.
    if (apply && NamedFolder(dir, QStringLiteral("Mapas")) == maps && IsEmptyFolder(maps)) {
        LinkMapModules(options.modulesDir, maps);
        // Reported only if at least one link was actually made.
        if (!IsEmptyFolder(maps))
            done << QStringLiteral("Map modules linked into %1").arg(maps);
    }
    return done;
}

QStringList RemoveStaleSettingsTemporaries(const QString& dirArg)
{
    const QString dir = Absolute(dirArg);
    QStringList removed;
    // A missing data folder means nothing to remove.
    if (!QFileInfo(dir).isDir())
        return removed;
    QStringList names;
    for (int kind : {0, 2, 4, 5})
        names << QRegularExpression::escape(TBIniSettings::FileNameOfKind(kind));
    // The names WriteFileAtomically gives its temporary files.
    static const QRegularExpression pattern(
        QStringLiteral("^\\.(%1)\\.tmp[0-9a-f]+$").arg(names.join(QLatin1Char('|'))));
    const TBPasta folder = TBPasta::Abre(dir);
    QStringList stale;
    for (const QString& name : folder.Lista()) {
        if (pattern.match(name).hasMatch())
            stale << name;
    }
    // The lock is taken only when a candidate exists, so a normal start does not wait for a
    // running write.
    if (stale.isEmpty())
        return removed;
    // Every settings write holds this lock from its temporary file to the
    // rename, so what is still there while it is held is a leftover.
    const TBSettingsLock lock(JoinPath(dir, TBIniSettings::FileNameOfKind(0)));
    // The folder is listed again under the lock, because a write that finished meanwhile has
    // renamed its temporary away.
    for (const QString& name : folder.Lista()) {
        if (!pattern.match(name).hasMatch())
            continue;
        folder.Remove(name);
        removed << name;
    }
    folder.Sincroniza();
    return removed;
}

// The marker sits in the data folder and is separate from InstallationExists.
QString InstallationMarkerFile(const QString& dir)
{
    return JoinPath(Absolute(dir), QStringLiteral(".kestrax-instalacao-completa"));
}

bool InstallationMarked(const QString& dir)
{
    const QFileInfo marker(InstallationMarkerFile(dir));
    // A link named like the marker does not count.
    return marker.isFile() && !marker.isSymLink();
}

void MarkInstallationComplete(const QString& dir)
{
    const QString version = QCoreApplication::applicationVersion();
    // The content is "KESTRAX", the version or "-" when it is empty, and the current date,
    // followed by a newline.
    const QByteArray text = QStringLiteral("KESTRAX %1 %2\n")
                                .arg(version.isEmpty() ? QStringLiteral("-") : version,
                                     QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")))
                                .toUtf8();
    TBPasta::Abre(Absolute(dir)).GravaAtomico(QFileInfo(InstallationMarkerFile(dir)).fileName(), text, kModoArquivo);
}

void SetInstallStepHook(TInstallStepHook hook)
{
    g_stepHook = hook;
}

// Called with names such as "pastas" or a settings file name after each stage of
// CreateInstallation.
void InstallStepDone(const char* step)
{
    if (g_stepHook)
        g_stepHook(step);
}

} // namespace kx
