#include "TestSupport.h"
#include "UBConstantes.h"
#include "UBErrors.h"
#include "UBIniFile.h"
#include "UBIniSettings.h"
#include "UBInstallation.h"

#include <cstring>

using namespace kxtest;

namespace {

class SnapshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kx::TInstallationOptions options;
        options.modulesDir = dir_.filePath("modules");
        ASSERT_EQ(kx::CreateInstallation(dir_.path(), options), kx::TInstallResult::Created);
    }
    void Set(const char* section, const char* key, const QString& value)
    {
        kx::TBIniFile(dir_.filePath("QX3100.ini")).WriteString(section, key, value);
    }

    QTemporaryDir dir_;
    AlertCapture alerts_;
};

TEST_F(SnapshotTest, StartUpCopiesWithItsConversions)
{
    Set("BACKUP", "AUTO_OP2", "300");
    Set("OPCOES", "INDICECONF", "85");
    Set("OPCOES", "QualidadeImagem", "75");
    Set("OPCOES", "TIPOCALIBRADOR", "258");
    Set("CLINICA", "NOME", QStringLiteral("Clínica São José"));
    Set("PWM", "TEMPOFLASH", "999");
    kx::TBIniSettings store(dir_.path());
    store.LoadAll(0);

    kx::TInfosQX infos;
    infos.Tipo = 3;                      // set by the screens, not by the copy
    infos.TEMPOFLASH = "kept";           // never filled
    kx::TPathsQX paths;
    paths.Drive = "/drive";              // filled by its own step
    kx::TPathsPDFQX pdf;
    kx::TPlataformaQX plataforma;
    kx::FillSnapshots(store, infos, paths, pdf, plataforma);

    EXPECT_EQ(infos.QtdAneis, 32);
    EXPECT_EQ(infos.Tipo, 3);
    EXPECT_EQ(infos.TEMPOFLASH, "kept");
    EXPECT_EQ(infos.AUTO_OP2, 44);
    EXPECT_DOUBLE_EQ(infos.INDICECONF, 85.0);
    EXPECT_EQ(infos.QualidadeImagem, 75);
    EXPECT_EQ(infos.TIPOCALIBRADOR, 2);
    EXPECT_EQ(infos.NOME, QStringLiteral("Clínica São José"));
    EXPECT_DOUBLE_EQ(infos.FatorCorrecao, 0.0185);
    EXPECT_EQ(infos.RESOLUCAOX, 640);
    EXPECT_EQ(infos.RESOLUCAOY, 480);
    EXPECT_EQ(paths.DIRQX, dir_.path());
    EXPECT_EQ(paths.Calibracao, dir_.path() + "/Calibracao/");
    EXPECT_EQ(paths.Drive, "/drive");
    EXPECT_EQ(pdf.PDFDICOM, dir_.path() + "/PDF/DICOM");
    EXPECT_EQ(plataforma.PASTANUVEM, dir_.path() + "/Nuvem");
    EXPECT_TRUE(plataforma.SIMULADOR);
    EXPECT_TRUE(alerts_.Texts().isEmpty());

    kx::FillBackupDrive(store, paths); // getters never read files: Drive is not loaded yet
    EXPECT_EQ(paths.Drive, "");
    store.LoadBackupDrive(4);
    kx::FillBackupDrive(store, paths);
    EXPECT_EQ(paths.Drive, dir_.path() + "/Backup");
}

TEST_F(SnapshotTest, ConversionErrorStopsTheCopyWhereItHappens)
{
    Set("QX", "TipoCone", "2");
    Set("QX", "Z0", "sessenta");
    kx::TBIniSettings store(dir_.path());
    store.LoadAll(0);

    kx::TInfosQX infos;
    infos.INCMAP = -1.0; // after the failing field: must stay as it was
    kx::TPathsQX paths;
    kx::TPathsPDFQX pdf;
    kx::TPlataformaQX plataforma;
    try {
        kx::FillSnapshots(store, infos, paths, pdf, plataforma);
        FAIL() << "no error";
    } catch (const kx::ConvertError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("'sessenta' não é um número válido."));
    }
    EXPECT_EQ(infos.TipoCone, "2");
    EXPECT_DOUBLE_EQ(infos.FatorCorrecao, 0.0185);
    EXPECT_DOUBLE_EQ(infos.INCMAP, -1.0);
    EXPECT_TRUE(paths.DIRQX.isEmpty());
}

TEST(CameraRecord, IndexesFollowTheRecordOrder)
{
    // 36 values: central camera first, then CAMERALATERAL, then CAMERALATERAL1,
    // each in the twelve-key order.
    kx::TConfigCameras config;
    for (int c = 0; c < kx::kCameraCount; ++c) {
        for (int k = 0; k < kx::kCameraKeyCount; ++k)
            config[kx::TCamera(c)][kx::TCameraKey(k)] = c * 100 + k;
    }
    int32_t flat[36];
    std::memcpy(flat, &config, sizeof flat);
    for (int i = 0; i < 36; ++i)
        EXPECT_EQ(flat[i], (i / 12) * 100 + i % 12) << i;
    EXPECT_EQ(config.CAMERALATERAL.MATIZ, 102);
    EXPECT_EQ(config.CAMERALATERAL1.CKEXPLUUZ, 211);
    EXPECT_EQ(kx::CameraKeyName(kx::TCameraKey::CKEXPLUUZ), "CKEXPLUUZ");
    EXPECT_EQ(kx::CameraSectionName(kx::TCamera::Lateral1), "CAMERALATERAL1");
    EXPECT_THROW(config[kx::TCamera(3)], kx::Error);
    EXPECT_THROW(config.CAMERACENTRAL[kx::TCameraKey(12)], kx::Error);
}

TEST(ModuleSnapshots, TextsAndNumbersReachTheCView)
{
    kx::TModuleSnapshots view;
    {
        // Records that die before the view is read: the view holds its own copies.
        kx::TInfosQX infos;
        infos.Tipo = 2;
        infos.NOME = QStringLiteral("Clínica São José");
        infos.FatorCorrecao = 0.0185;
        infos.INDICECONF = 70.0;
        infos.AUTOANEIS = true;
        infos.OPT3 = true;
        infos.AUTO_OP2 = 44;
        infos.QtdAneis = 32;
        infos.TIPOCALIBRADOR = 7;
        infos.RESOLUCAOY = 480;
        infos.TEMPOFLASH.clear();
        infos.CORCERATOMETRIAPONTUAL = QStringLiteral("Preta");
        kx::TPathsQX paths;
        paths.DIRQX = QStringLiteral("/dados/São Paulo");
        paths.Drive = QStringLiteral("/mnt/backup");
        kx::TPathsPDFQX pdf;
        pdf.PDFDICOM = QStringLiteral("/dados/PDF/DICOM");
        view.Assign(infos, paths, pdf);
    }
    const kx_infos_qx* i = view.Infos();
    EXPECT_EQ(i->Tipo, 2);
    EXPECT_STREQ(i->NOME, "Cl\xC3\xADnica S\xC3\xA3o Jos\xC3\xA9");
    EXPECT_DOUBLE_EQ(i->FatorCorrecao, 0.0185);
    EXPECT_DOUBLE_EQ(i->INDICECONF, 70.0);
    EXPECT_EQ(i->AUTOANEIS, 1);
    EXPECT_EQ(i->AUTOINCMAP, 0);
    EXPECT_EQ(i->OPT3, 1);
    EXPECT_EQ(i->AUTO_OP2, 44);
    EXPECT_EQ(i->QtdAneis, 32);
    EXPECT_EQ(i->TIPOCALIBRADOR, 7);
    EXPECT_EQ(i->RESOLUCAOY, 480);
    EXPECT_STREQ(i->CORCERATOMETRIAPONTUAL, "Preta");
    // Empty texts arrive as "", never as null.
    ASSERT_NE(i->TEMPOFLASH, nullptr);
    EXPECT_STREQ(i->TEMPOFLASH, "");
    ASSERT_NE(i->MEDICOATIVO, nullptr);
    EXPECT_STREQ(i->MEDICOATIVO, "");
    EXPECT_STREQ(view.Paths()->DIRQX, "/dados/S\xC3\xA3o Paulo");
    EXPECT_STREQ(view.Paths()->Drive, "/mnt/backup");
    ASSERT_NE(view.Paths()->Calibracao, nullptr);
    EXPECT_STREQ(view.PathsPDF()->PDFDICOM, "/dados/PDF/DICOM");
    ASSERT_NE(view.PathsPDF()->PDFLAUDOS, nullptr);

    // A new assignment replaces the view.
    kx::TInfosQX other;
    other.NOME = QStringLiteral("Outra");
    view.Assign(other, kx::TPathsQX{}, kx::TPathsPDFQX{});
    EXPECT_STREQ(view.Infos()->NOME, "Outra");
    EXPECT_EQ(view.Infos()->Tipo, 0);
    EXPECT_STREQ(view.Paths()->DIRQX, "");
}

} // namespace
