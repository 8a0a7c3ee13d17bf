#include "ArquivosExameTestSupport.h"

#include "UBFormatosArquivo.h"

#include <cmath>
#include <limits>

namespace {

struct CasoFormato {
    double valor;
    int casas;
    int digitos;
    const char* esperado;
};

TEST(FormataDecimal, PatternsOfTheExamFilesAndTheExport)
{
    const double inf = std::numeric_limits<double>::infinity();
    const CasoFormato casos[] = {
        // "00.00" of the ring data files
        {7.5, 2, 2, "07.50"},
        {43.125, 2, 2, "43.13"}, // an exact tie goes away from zero
        {-1.2, 2, 2, "-01.20"},
        {123.456, 2, 2, "123.46"},
        {0.0, 2, 2, "00.00"},
        {-0.0, 2, 2, "00.00"},
        {-0.001, 2, 2, "00.00"}, // rounds to zero: no sign
        {-0.005, 2, 2, "-00.01"},
        {99.995, 2, 2, "100.00"}, // carry into a new digit
        {9.999, 2, 2, "10.00"},
        {0.285, 2, 2, "00.29"}, // shortest text 0.285, not the binary 0.28499...
        {1e20, 2, 2, "100000000000000000000.00"},
        {5e-324, 2, 2, "00.00"},
        {std::nan(""), 2, 2, "00.00"},
        {inf, 2, 2, "00.00"},
        {-inf, 2, 2, "00.00"},
        // "0" of the exam values and the export axes
        {2.5, 0, 1, "3"},
        {-2.5, 0, 1, "-3"},
        {0.4, 0, 1, "0"},
        {-0.4, 0, 1, "0"},
        {1234.5, 0, 1, "1235"},
        {87.6, 0, 1, "88"},
        // export patterns
        {6.0, 5, 1, "6.00000"},
        {250 * 0.024, 5, 1, "6.00000"},
        {45.0, 5, 1, "45.00000"},
        {337.5 / 45.0, 9, 1, "7.500000000"},
        {337.5 / (45.0 * 0.976), 10, 1, "7.6844262295"},
        {0.0, 10, 1, "0.0000000000"},
        {1e-7, 5, 1, "0.00000"},
        {0.05, 1, 1, "0.1"},
        {-7.849, 2, 1, "-7.85"},
        {0.0, 0, 0, "0"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(testing::Message() << c.valor << " with " << c.casas << " decimals");
        EXPECT_EQ(kx::FormataDecimal(c.valor, c.casas, c.digitos), QByteArray(c.esperado));
    }
}

TEST(ConverteDecimalTolerante, EitherSeparatorReadsTheSameNumber)
{
    const struct {
        const char* texto;
        double valor;
    } aceitos[] = {
        {"43.25", 43.25},  {"43,25", 43.25}, {"-01.20", -1.2}, {"-01,20", -1.2}, {"123.46", 123.46},
        {"07.50", 7.5},    {"7", 7.0},       {" 7 ", 7.0},     {"+5", 5.0},      {"1e2", 100.0},
        {"1,5e1", 15.0},   {".5", 0.5},      {",5", 0.5},      {"5.", 5.0},      {"0", 0.0},
        {"\t42.1\r", 42.1},
    };
    for (const auto& c : aceitos) {
        SCOPED_TRACE(c.texto);
        const auto v = kx::ConverteDecimalTolerante(c.texto);
        ASSERT_TRUE(v.has_value());
        EXPECT_DOUBLE_EQ(*v, c.valor);
    }
    const char* recusados[] = {"",    " ",    "abc", "1.2.3", "1,2,3", "1,2.3", "1.2,3", "--1", "+-1", "-+1",
                               "nan", "inf",  "-inf", "1e999", "4x",   "0x10", "43.25;", "4 3", "1e", "."};
    for (const char* texto : recusados) {
        SCOPED_TRACE(texto);
        EXPECT_FALSE(kx::ConverteDecimalTolerante(texto).has_value());
    }
    // A comma text is copied to be converted; past 400 characters it is refused.
    EXPECT_FALSE(kx::ConverteDecimalTolerante(std::string(500, '0') + ",5").has_value());
    EXPECT_EQ(kx::ConverteDecimalTolerante(std::string(390, '0') + ",5"), 0.5);
}

TEST(ConverteInteiro, PlainDecimal32Bit)
{
    const struct {
        const char* texto;
        int32_t valor;
    } aceitos[] = {{"32", 32}, {"-1", -1}, {" +7 ", 7}, {"0", 0}, {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}};
    for (const auto& c : aceitos) {
        SCOPED_TRACE(c.texto);
        const auto v = kx::ConverteInteiro(c.texto);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v, c.valor);
    }
    for (const char* texto : {"", "@", "3.0", "3,0", "2147483648", "12a", "0x1F", "+-3", "1 2"}) {
        SCOPED_TRACE(texto);
        EXPECT_FALSE(kx::ConverteInteiro(texto).has_value());
    }
}

} // namespace
