#pragma once
// Helpers of the exam file, scale and export tests: a synthetic exam, file
// edits and line access.
#include "../shell/TestSupport.h"

#include "UBTiposExame.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace kxtest {

// A complete exam with distinct values everywhere: counts 20..32, curvatures
// around 42 D with three or more decimals, radii growing along the rings,
// zeros above each count (as the processing module leaves them).
inline std::unique_ptr<kx::TDadosAnel> ExameSintetico()
{
    auto dados = std::make_unique<kx::TDadosAnel>();
    for (int i = 0; i < kx::kMeridianos; ++i) {
        const int n = 20 + i % 13;
        dados->QtdPorMeridiano[size_t(i)] = n;
        for (int j = 0; j <= n; ++j) {
            dados->Curvatura[size_t(i)][size_t(j)] = 42.0 + 0.0137 * j + 0.0011 * i;
            dados->Raio[size_t(i)][size_t(j)] = 7.3 * j + 0.00071 * i;
        }
    }
    dados->Pupila = {101, -2, 33, 4};
    dados->Valor1 = 87.6;
    dados->Valor2 = -3.5;
    return dados;
}

// Lines of a CR LF file, without their line ends; the empty text after the
// last line end is not a line.
inline QList<QByteArray> LinhasCrLf(const QByteArray& data)
{
    QList<QByteArray> linhas = data.split('\n');
    if (!linhas.isEmpty() && linhas.back().isEmpty())
        linhas.removeLast();
    for (auto& l : linhas) {
        if (l.endsWith('\r'))
            l.chop(1);
    }
    return linhas;
}

inline QByteArray JuntaCrLf(const QList<QByteArray>& linhas)
{
    QByteArray out;
    for (const auto& l : linhas)
        out += l + "\r\n";
    return out;
}

} // namespace kxtest
