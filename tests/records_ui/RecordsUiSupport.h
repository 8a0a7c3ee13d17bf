#pragma once
// A fresh clinical database per test (embedded engine, temporary folder), a
// scripted alert service, and helpers that write and read rows directly.
#include "UBAlertService.h"
#include "UBDatabaseCreation.h"
#include "UBGlobals.h"
#include "UDExames.h"
#include "UDMedicos.h"
#include "UDPacientes.h"
#include "UfrmDataModule.h"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << QString(s).replace(QLatin1Char('\r'), QLatin1String("\\r")).toStdString() << '"';
}
QT_END_NAMESPACE

namespace kxtest {

struct StoredPatient {
    int codigo;
    QString nome;
    QString rg;
    QString dataNascimento;
};

struct StoredDoctor {
    int codigo;
    QString nome;
    QString crm;
};

// Types text key by key into a widget; unlike QTest::keyClicks it takes any
// character, not only ASCII.
inline void TypeText(QWidget* widget, const QString& text)
{
    for (const QChar ch : text) {
        QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

class RecordsScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        const QString location = dir_.filePath(QStringLiteral("DATABASE.GDB"));
        ASSERT_EQ(kx::CreateDatabase(location, {}), kx::TDatabaseCreation::Created);
        ASSERT_TRUE(dm_.PSetDataBaseName(location)) << dm_.LastConnectError().toStdString();
        previous_ = kx::InstallAlertService(&alerts_);
        kx::Infos = {};
    }

    void TearDown() override
    {
        kx::InstallAlertService(previous_);
        kx::SetDMPrincipal(nullptr);
        // Windows that free themselves go now, while the database still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    int AddDoctor(const QString& nome, const QString& crm)
    {
        kx::TDadosMedico d;
        d.Nome = nome;
        d.Crm = crm;
        kx::UDMedicos::AddDoctor(dm_, d);
        return kx::UDMedicos::GetDoctorCode(dm_, nome);
    }

    int AddPatient(const QString& nome, const QString& rg = {}, const QString& data = {})
    {
        kx::TDadosPaciente p;
        p.Nome = nome;
        p.Rg = rg;
        p.DataNascimento = data;
        kx::UDPacientes::AddPatient(dm_, p, QDate(2024, 1, 10), 0);
        return kx::UDPacientes::GetLastPatientCode(dm_);
    }

    void AddExams(int codPaciente, int codMedico, int count)
    {
        kx::TDExames exams(dm_);
        for (int i = 0; i < count; ++i)
            exams.AddExam(codPaciente, codMedico, QDate(2024, 3, 1), QTime(9, 0, i), QStringLiteral("OD"), 95.0,
                          QStringLiteral("T"), QString(), QString(), QString(), 32, QStringLiteral("1"));
    }

    std::vector<StoredPatient> Patients()
    {
        kx::TIBDataSet& q = dm_.IBQID;
        q.Close();
        q.SetSQL(QStringLiteral("SELECT Codigo, Nome, Rg, DataNascimento FROM Pacientes ORDER BY Codigo"));
        q.ClearParams();
        q.Open();
        std::vector<StoredPatient> rows;
        for (q.First(); !q.Eof(); q.Next())
            rows.push_back({q.FieldAsInteger(QStringLiteral("Codigo")), q.FieldAsString(QStringLiteral("Nome")),
                            q.FieldAsString(QStringLiteral("Rg")), q.FieldAsString(QStringLiteral("DataNascimento"))});
        q.Close();
        return rows;
    }

    std::vector<StoredDoctor> Doctors()
    {
        kx::TIBDataSet& q = dm_.IBQID;
        q.Close();
        q.SetSQL(QStringLiteral("SELECT Codigo, Nome, Crm FROM Medicos ORDER BY Codigo"));
        q.ClearParams();
        q.Open();
        std::vector<StoredDoctor> rows;
        for (q.First(); !q.Eof(); q.Next())
            rows.push_back({q.FieldAsInteger(QStringLiteral("Codigo")), q.FieldAsString(QStringLiteral("Nome")),
                            q.FieldAsString(QStringLiteral("Crm"))});
        q.Close();
        return rows;
    }

    QStringList AlertTexts() const { return alerts_.Texts(); }
    QStringList AlertKinds() const
    {
        QStringList kinds;
        for (const auto& a : alerts_.Alerts())
            kinds << a.kind;
        return kinds;
    }

    QTemporaryDir dir_;
    kx::TDMPrincipal dm_;
    kx::ScriptedAlertService alerts_;
    kx::AlertService* previous_ = nullptr;
    // Parent of the screens under test, so Qt owns them (some free themselves).
    QWidget host_;
};

// Runs action once the modal loop that the caller is about to open is up;
// a dialog still open after a long delay is rejected so no test can hang,
// and Fired() tells the test it happened.
class ModalScript {
public:
    explicit ModalScript(std::function<void(QWidget* modal)> action)
    {
        QTimer::singleShot(0, qApp, [action = std::move(action)] { action(QApplication::activeModalWidget()); });
        guard_.setSingleShot(true);
        QObject::connect(&guard_, &QTimer::timeout, [this] {
            fired_ = true;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
                    d->reject();
        });
        guard_.start(15000);
    }
    bool Fired() const { return fired_; }

private:
    QTimer guard_;
    bool fired_ = false;
};

} // namespace kxtest
