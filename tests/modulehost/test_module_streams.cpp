/*
 * Checks how data crosses between host and module: text lists split on CRLF or LF and decode as
 * UTF-8, a memory stream accepts writes only up to its limit, and an absent byte array gives a
 * null view where an empty one does not.
 */
#include "UBModuleStreams.h"

#include <gtest/gtest.h>

namespace {

struct LinesCase {
    const char* name;
    QByteArray text;
    QStringList lines;
};

TEST(ModuleStreams, ReadTextLinesAcceptsBothLineEndsAndUtf8)
{
    // A leading byte-order mark is dropped, a final line end adds no empty line, and an invalid
    // byte becomes U+FFFD without splitting the line.
    const LinesCase cases[] = {
        {"crlf", "a\r\nb\r\n", {"a", "b"}},
        {"lf without final end", "a\nb", {"a", "b"}},
        {"mixed", "a\r\nb\nc", {"a", "b", "c"}},
        {"empty text", "", {}},
        {"one empty line", "\r\n", {""}},
        {"empty line inside", "a\n\nb\n", {"a", "", "b"}},
        {"byte-order mark and accent", "\xEF\xBB\xBF" "Crian\xC3\xA7" "a\r\n1\r\n",
         {QString::fromUtf8("Criança"), "1"}},
        {"invalid utf-8 still one line", "\xFF" "x\r\n", {QString(QChar::ReplacementCharacter) + "x"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kx::ReadTextLines(c.text), c.lines) << c.name;
}

TEST(ModuleStreams, TextListEndsEveryLineWithCrLfInUtf8)
{
    const QStringList lines{"Nome", QString::fromUtf8("José"), ""};
    const QByteArray bytes = kx::MakeTextList(lines);
    EXPECT_EQ(bytes, QByteArray("Nome\r\nJos\xC3\xA9\r\n\r\n"));
    EXPECT_EQ(kx::ReadTextLines(bytes), lines);
}

TEST(ModuleStreams, MemoryStreamAppendsAndRefusesBadWrites)
{
    // The limit is 8 bytes: after abc, 6 more would reach 9 and are refused, while 5 more reach
    // exactly 8 and are taken.
    kx::TBMemoryStream stream(8);
    kx_stream* s = stream.Stream();
    EXPECT_EQ(s->write(s->context, "abc", 3), 3);
    EXPECT_EQ(s->write(s->context, nullptr, 0), 0);
    EXPECT_FALSE(stream.WriteRefused());

    // A negative size, a null buffer with a size, or an overrun each return -1 and set
    // WriteRefused, leaving the data as it was.
    EXPECT_EQ(s->write(s->context, "de", -1), -1);
    EXPECT_EQ(s->write(s->context, nullptr, 2), -1);
    EXPECT_EQ(s->write(s->context, "123456", 6), -1) << "past the limit";
    EXPECT_TRUE(stream.WriteRefused());
    EXPECT_EQ(stream.Data(), QByteArray("abc"));

    EXPECT_EQ(s->write(s->context, "12345", 5), 5) << "exactly up to the limit";
    // TakeData hands over the bytes and empties the stream.
    EXPECT_EQ(stream.TakeData(), QByteArray("abc12345"));
    EXPECT_TRUE(stream.Data().isEmpty());
}

TEST(ModuleStreams, BytesViewDistinguishesAbsentFromEmpty)
{
    const kx_bytes absent = kx::MakeBytes(QByteArray());
    EXPECT_EQ(absent.data, nullptr);
    EXPECT_EQ(absent.size, 0);

    const QByteArray empty("");
    const kx_bytes emptyView = kx::MakeBytes(empty);
    EXPECT_NE(emptyView.data, nullptr);
    EXPECT_EQ(emptyView.size, 0);

    const QByteArray picture("BM\x00\x01", 4);
    const kx_bytes view = kx::MakeBytes(picture);
    EXPECT_EQ(view.size, 4);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(view.data), 4), picture);
}

} // namespace
