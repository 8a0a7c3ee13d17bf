#pragma once
// A clinic on the simulated instrument for the new-exam tests: a fresh
// installation (calibrated, with its examples), its database open, one doctor
// and three patients. Built once per test suite: init takes seconds.
#include "UBDatabaseCreation.h"
#include "UBGlobals.h"
#include "UBInstallation.h"
#include "UBNovaInstalacao.h"
#include "UDMedicos.h"
#include "UDPacientes.h"
#include "UfrmDataModule.h"

#include <QDate>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>

namespace kxtest {

struct TClinicaSimulada {
    std::unique_ptr<QTemporaryDir> pasta;
    std::unique_ptr<kx::TDMPrincipal> dm;
    int ultimoPaciente = 0; // the newest of the three patients

    // Opens the installation's database on dm (again after a test closed it).
    void AbreBanco()
    {
        const kx::TDatabaseOpening a =
            kx::OpenDatabase(*dm, kx::Paths.BANCODADOS + QStringLiteral("/DATABASE.GDB"), kx::Plataforma);
        ASSERT_TRUE(a.opened) << a.failure.toStdString();
    }

    // modulesDir: where the processing and map modules of the build are.
    void Prepara(const QString& modulesDir)
    {
        pasta = std::make_unique<QTemporaryDir>();
        kx::TInstallationOptions options;
        options.modulesDir = modulesDir;
        kx::InicializaInstalacao(pasta->path(), options, [](const QString&) {});
        kx::LoadStartUpSettings(pasta->path());
        dm = std::make_unique<kx::TDMPrincipal>();
        AbreBanco();
        kx::TDadosMedico medico;
        medico.Nome = QStringLiteral("DRA. ANA");
        kx::UDMedicos::AddDoctor(*dm, medico);
        for (const char* nome : {"JOSE DA SILVA", "MARIA SOUZA", "PEDRO LIMA"}) {
            kx::TDadosPaciente p;
            p.Nome = QString::fromLatin1(nome);
            kx::UDPacientes::AddPatient(*dm, p, QDate(2026, 1, 5), 0);
        }
        ultimoPaciente = kx::UDPacientes::GetLastPatientCode(*dm);
    }

    void Encerra()
    {
        if (dm)
            dm->PDesconectionDataBase();
        dm.reset();
        pasta.reset();
    }
};

} // namespace kxtest
