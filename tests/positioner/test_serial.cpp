// The serial link against a pseudo-terminal peer: the exact bytes of every
// command, the ready rule, and what late, missing, garbled and vanished
// controllers do to it. Every wait is bounded, so a regression fails
// instead of hanging.
#include "PtyPeer.h"

#include "UBAlertService.h"
#include "UBMotores.h"
#include "UBMotoresHid.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace kx;

namespace {

// Drives TBMotores over a pseudo-terminal: PtyPeer reads what the link writes and writes back the
// controller's replies. Config gives each link 3.7 steps per pixel on both axes and no pause after
// a reply unless a test asks for one. Moves and focus commands wait for a reply, and the link
// stays not ready until it arrives. Anything sent in the meantime is dropped, so tests answer "PP"
// through Answer or a QSignalSpy before the next move. Replies and failures arrive only while the
// event loop runs, which ProcessUntil, QSignalSpy::wait and Delay each do for a bounded time.
TConfigMotores Config(int pause = -1)
{
    TConfigMotores c;
    c.passos = {3.7, 3.7};
    c.pausaAposResposta = pause;
    return c;
}

// Runs the event loop until `done` holds or `ms` pass.
bool ProcessUntil(const std::function<bool()>& done, int ms = 3000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Events are handled in short slices so that done and the deadline are checked again
        // between them.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class SerialLink : public ::testing::Test {
protected:
    // Every fixture test starts on an open, ready link. If opening fails, the assertion prints the
    // link's last error.
    void SetUp() override { ASSERT_TRUE(motores.Open(peer.Path())) << motores.UltimoErro().toStdString(); }

    // The peer answers and the link has read the answer.
    void Answer(const QByteArray& reply)
    {
        // The spy exists before the peer writes, so a reply handled at once is still counted.
        QSignalSpy spy(&motores, &TBPosicionador::Resposta);
        peer.Write(reply);
        ASSERT_TRUE(spy.wait(3000)) << "no reply handled";
    }

    // Declaration order matters. The peer exists before the link opens its path, and alerts are
    // captured before the link is built. Destruction runs the other way, so the link goes before
    // its peer.
    PtyPeer peer;
    ScopedAlertCapture alerts;
    TBMotores motores{Config()};
};

} // namespace

TEST_F(SerialLink, OpensReadyAndSendsTheExactBytesOfEveryCommand)
{
    EXPECT_TRUE(motores.Pronto());
    EXPECT_TRUE(alerts.Alerts().empty());
    struct Case {
        const char* name;
        std::function<TEnvio(TBMotores&)> send;
        QByteArray bytes; // empty: nothing reaches the wire
        bool numbered;    // waits for a reply
    };
    // All cases run in order on one link, so each numbered command is answered before the next
    // case or that case would be dropped. Pixel 0 100 moves only y, (240 - 100) × 3.7 = 518. The
    // AP pixels of ±3500 hit the 4500 cap of a sideways-only move.
    const Case cases[] = {
        {"A", [](TBMotores& m) { return m.CmdA(); }, "A", false},
        {"B", [](TBMotores& m) { return m.CmdB(); }, "B", false},
        {"C", [](TBMotores& m) { return m.CmdC(); }, "C", false},
        {"D", [](TBMotores& m) { return m.CmdD(); }, "D", false},
        {"E", [](TBMotores& m) { return m.CmdE(); }, "E", false},
        {"F", [](TBMotores& m) { return m.CmdF(); }, "F", false},
        {"G", [](TBMotores& m) { return m.CmdG(); }, "G", false},
        {"H", [](TBMotores& m) { return m.CmdH(); }, "H", false},
        {"I", [](TBMotores& m) { return m.CmdI(); }, "I", false},
        {"J", [](TBMotores& m) { return m.CmdJ(); }, "J", false},
        {"K", [](TBMotores& m) { return m.CmdK(); }, "K", false},
        {"stop", [](TBMotores& m) { return m.CmdStop(); }, "\r", false},
        {"move 5000 0", [](TBMotores& m) { return m.MoveXY(5000, 0); }, "M4500", true},
        {"move -5000 0", [](TBMotores& m) { return m.MoveXY(-5000, 0); }, "N4500", true},
        {"move 0 -12", [](TBMotores& m) { return m.MoveXY(0, -12); }, "R0012", true},
        {"move 0 37", [](TBMotores& m) { return m.MoveXY(0, 37); }, "Q0037", true},
        {"move 12 -3", [](TBMotores& m) { return m.MoveXY(12, -3); }, "T00120003", true},
        {"move -20 -7", [](TBMotores& m) { return m.MoveXY(-20, -7); }, "S00200007", true},
        {"move 3 4", [](TBMotores& m) { return m.MoveXY(3, 4); }, "V00030004", true},
        {"move -3 4", [](TBMotores& m) { return m.MoveXY(-3, 4); }, "U00030004", true},
        {"move 0 0", [](TBMotores& m) { return m.MoveXY(0, 0); }, "", false},
        {"pixel 320 240", [](TBMotores& m) { return m.MoveToPixel(320, 240); }, "", false},
        {"pixel 0 100", [](TBMotores& m) { return m.MoveToPixel(0, 100); }, "Q0518", true},
        {"pixel 321 239", [](TBMotores& m) { return m.MoveToPixel(321, 239); }, "V00040004", true},
        {"AP right eye", [](TBMotores& m) { return m.MoveToPixel(-3500, 0); }, "N4500", true},
        {"AP left eye", [](TBMotores& m) { return m.MoveToPixel(3500, 0); }, "M4500", true},
        {"negx 10 -5", [](TBMotores& m) { return m.MoveNegX(10, -5); }, "S00100005", true},
        {"focus 640 400 0", [](TBMotores& m) { return m.FocusToPixel(640, 400, 0); }, "O0176", true},
        {"focus 640 400 1", [](TBMotores& m) { return m.FocusToPixel(640, 400, 1); }, "P0176", true},
        {"focus side 2", [](TBMotores& m) { return m.FocusToPixel(640, 400, 2); }, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TEnvio e = c.send(motores);
        EXPECT_EQ(e.resultado, c.bytes.isEmpty() ? TResultadoEnvio::Vazio : TResultadoEnvio::Enviado);
        // A short read when nothing is expected shows silence without slowing the table. A long
        // read waits for bytes that must come.
        EXPECT_EQ(peer.Read(c.bytes.isEmpty() ? 150 : 2000), c.bytes);
        // Only numbered commands keep the link busy. Letter commands and empty moves leave it
        // ready.
        EXPECT_EQ(motores.Pronto(), !c.numbered);
        if (!c.bytes.isEmpty())
            EXPECT_EQ(motores.UltimoComando(), QLatin1Char(c.bytes[0]));
        if (c.numbered) {
            Answer("PP");
            EXPECT_TRUE(motores.Pronto());
        }
    }
    EXPECT_TRUE(motores.UltimoErro().isEmpty()) << motores.UltimoErro().toStdString();
}

TEST_F(SerialLink, ACommandSentBeforeTheReplyIsDroppedNotQueued)
{
    ASSERT_EQ(motores.MoveXY(12, -3).resultado, TResultadoEnvio::Enviado);
    ASSERT_EQ(peer.Read(), "T00120003");
    // While T00120003 waits for its reply, all three calls are dropped, stop included, and each
    // error names the pending command.
    for (const TEnvio& e : {motores.MoveXY(1, 1), motores.CmdJ(), motores.CmdStop()}) {
        EXPECT_EQ(e.resultado, TResultadoEnvio::Descartado);
        EXPECT_TRUE(e.erro.contains("T00120003")) << e.erro.toStdString();
    }
    EXPECT_EQ(peer.Read(150), QByteArray()) << "a dropped command reached the wire";
    // The late reply makes it ready again, and nothing dropped comes out after it.
    Answer("PP");
    EXPECT_EQ(peer.Read(150), QByteArray());
    EXPECT_EQ(motores.CmdJ().resultado, TResultadoEnvio::Enviado);
    EXPECT_EQ(motores.CmdStop().resultado, TResultadoEnvio::Enviado);
    // Letter commands wait for no reply, so J and the carriage return arrive back to back.
    EXPECT_EQ(peer.Read(), "J\r");
}

TEST_F(SerialLink, RepliesAreReadAndOnlyPPPassesSilently)
{
    struct Case {
        QByteArray reply;
        QByteArray read;     // the reply as the handler read it (ten characters at most)
        const char* warning; // text the warning holds, nullptr: none
    };
    // A reply is read up to ten characters. Anything but PP raises a warning showing the reply: in
    // hex for OK and the control bytes, and in quotes for the short and cut-off replies.
    const Case cases[] = {
        {"PP", "PP", nullptr},
        {"OK", "OK", "4F 4B"},
        {QByteArray("\x01\xffZ", 3), QByteArray("\x01\xffZ", 3), "01 FF 5A"},
        {"P", "P", "\"P\""},
        {"0123456789ABC", "0123456789", "\"0123456789\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        // The previous case's leftover characters may count as a reply of their own, so each case
        // first waits for the link to be ready.
        ASSERT_TRUE(ProcessUntil([&] { return motores.Pronto(); }));
        ASSERT_EQ(motores.MoveXY(0, 5).resultado, TResultadoEnvio::Enviado);
        ASSERT_EQ(peer.Read(), "Q0005");
        QSignalSpy replies(&motores, &TBPosicionador::Resposta);
        QSignalSpy warnings(&motores, &TBPosicionador::Aviso);
        peer.Write(c.reply);
        ASSERT_TRUE(replies.wait(3000));
        EXPECT_EQ(replies.front().front().toByteArray(), c.read);
        EXPECT_TRUE(motores.Pronto());
        if (c.warning) {
            ASSERT_FALSE(warnings.isEmpty());
            const QString text = warnings.front().front().toString();
            EXPECT_TRUE(text.contains(QLatin1String(c.warning))) << text.toStdString();
        } else {
            EXPECT_TRUE(warnings.isEmpty());
        }
        // Whatever is left of a long reply is read as a reply of its own.
        ProcessUntil([&] { return false; }, 60);
    }
}

TEST_F(SerialLink, AControllerThatNeverAnswersIsReportedAndKeepsDropping)
{
    // A short reply time lets the timeout fire well inside the spy's 3000 ms wait.
    motores.SetTempoResposta(100);
    QSignalSpy failures(&motores, &TBPosicionador::Falha);
    ASSERT_EQ(motores.FocusToPixel(640, 400, 0).resultado, TResultadoEnvio::Enviado);
    ASSERT_EQ(peer.Read(), "O0176");
    ASSERT_TRUE(failures.wait(3000));
    const QString message = failures.front().front().toString();
    EXPECT_TRUE(message.contains(QStringLiteral("não respondeu"))) << message.toStdString();
    EXPECT_TRUE(message.contains("O0176")) << message.toStdString();
    // After the timeout the failure becomes the last error and the link stays not ready. Later
    // commands are dropped before reaching the wire.
    EXPECT_EQ(motores.UltimoErro(), message);
    EXPECT_FALSE(motores.Pronto());
    EXPECT_EQ(motores.CmdA().resultado, TResultadoEnvio::Descartado);
    EXPECT_EQ(peer.Read(150), QByteArray());
}

TEST_F(SerialLink, AControllerThatVanishesIsReportedAndTheLinkCloses)
{
    struct Case {
        const char* name;
        bool waitingForReply;
    };
    // The hang-up must be noticed both when the link is idle and when a reply is pending, and it
    // must raise exactly one failure.
    for (const Case c : {Case{"idle", false}, Case{"waiting for a reply", true}}) {
        SCOPED_TRACE(c.name);
        // Each case needs its own peer and link, because closing the peer ends that link.
        PtyPeer other;
        TBMotores m(Config());
        ASSERT_TRUE(m.Open(other.Path()));
        if (c.waitingForReply) {
            ASSERT_EQ(m.MoveXY(100, 0).resultado, TResultadoEnvio::Enviado);
            ASSERT_EQ(other.Read(), "M0100");
        }
        QSignalSpy failures(&m, &TBPosicionador::Falha);
        other.Close();
        ASSERT_TRUE(failures.wait(3000)) << "the hang-up went unnoticed";
        EXPECT_EQ(failures.size(), 1);
        const QString message = failures.front().front().toString();
        EXPECT_TRUE(message.contains(QStringLiteral("deixou de responder"))) << message.toStdString();
        // The link closes some time after the failure, so the test polls for it. A command sent
        // afterwards is dropped with the hang-up message.
        ASSERT_TRUE(ProcessUntil([&] { return !m.IsOpen(); }));
        const TEnvio e = m.CmdA();
        EXPECT_EQ(e.resultado, TResultadoEnvio::Descartado);
        EXPECT_TRUE(e.erro.contains(QStringLiteral("deixou de responder"))) << e.erro.toStdString();
    }
}

TEST(SerialOpen, APortThatDoesNotOpenShowsTheAlertAndDropsEverything)
{
    QTemporaryFile regular;
    ASSERT_TRUE(regular.open());
    // Three ports that cannot serve as a link: a missing path, an empty name and a regular file.
    for (const QString& port : {QStringLiteral("/nonexistent/kx-positioner"), QString(), regular.fileName()}) {
        SCOPED_TRACE(port.toStdString());
        ScopedAlertCapture alerts;
        TBMotores m(Config());
        EXPECT_FALSE(m.Open(port));
        EXPECT_FALSE(m.Pronto());
        // Each failed open raises exactly one alert of kind S with the fixed text.
        ASSERT_EQ(alerts.Alerts().size(), 1u);
        EXPECT_EQ(alerts.Alerts()[0].text, QStringLiteral("\r\rErro ao abrir porta de comunicação!"));
        EXPECT_EQ(alerts.Alerts()[0].kind, QStringLiteral("S"));
        EXPECT_FALSE(m.UltimoErro().isEmpty());
        if (!port.isEmpty())
            EXPECT_TRUE(m.UltimoErro().contains(port)) << m.UltimoErro().toStdString();
        for (const TEnvio& e : {m.CmdA(), m.MoveXY(5, 5)}) {
            EXPECT_EQ(e.resultado, TResultadoEnvio::Descartado);
            EXPECT_TRUE(e.erro.contains(QStringLiteral("não está aberta"))) << e.erro.toStdString();
        }
    }
}

TEST(SerialPause, RepliesDuringThePauseAfterAReplyAreReadWithoutASecondPause)
{
    PtyPeer peer;
    // A pause of 200 follows every reply on this link.
    TBMotores m(Config(200));
    ASSERT_TRUE(m.Open(peer.Path()));
    ASSERT_EQ(m.MoveXY(0, 10).resultado, TResultadoEnvio::Enviado);
    ASSERT_EQ(peer.Read(), "Q0010");

    // While the first reply's pause runs, a timer sends the next move and
    // the controller answers it.
    int replies = 0;
    TEnvio second;
    // The timer fires 20 ms after the first reply, inside the 200 pause. The test needs both
    // replies handled, the second move sent and not dropped, and the link ready at the end.
    QObject::connect(&m, &TBPosicionador::Resposta, [&] {
        if (++replies == 1) {
            QTimer::singleShot(20, [&] {
                second = m.MoveXY(0, 20);
                peer.Write("PP");
            });
        }
    });
    peer.Write("PP");
    ASSERT_TRUE(ProcessUntil([&] { return replies == 2; }));
    EXPECT_EQ(second.resultado, TResultadoEnvio::Enviado) << second.erro.toStdString();
    EXPECT_EQ(peer.Read(), "Q0020");
    EXPECT_TRUE(m.Pronto());
}

TEST(DelayPause, KeepsTimersRunningAndHandlesPendingWork)
{
    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    // Delay runs the event loop while it waits, so a zero-time timer fires during a 30 ms pause.
    Delay(30);
    EXPECT_TRUE(timerRan);

    bool queuedRan = false;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { queuedRan = true; }, Qt::QueuedConnection);
    // Even a negative pause handles queued work before it returns.
    Delay(-5);
    EXPECT_TRUE(queuedRan);

    // A pause inside a pause returns, and both pauses' timers run.
    bool innerRan = false;
    bool outerRan = false;
    QTimer::singleShot(5, [&] {
        Delay(20);
        innerRan = true;
    });
    QTimer::singleShot(10, [&] { outerRan = true; });
    // At 5 ms a 20 ms pause starts inside this 40 ms pause. The inner pause must return, and the
    // 10 ms timer must fire even while the inner pause runs.
    Delay(40);
    EXPECT_TRUE(innerRan);
    EXPECT_TRUE(outerRan);
}

TEST(OneInterface, EveryLinkTakesTheSameCallsInItsOwnForm)
{
    PtyPeer peer;
    ScopedAlertCapture alerts;
    auto serial = AbrePosicionador(TLigacao::Serial, Config(), peer.Path());
    auto none = AbrePosicionador(TLigacao::Nenhuma, Config(), QString());
    // The HID link's enumerator finds no device, and the device-change call makes it look once.
    // Its calls still return the HID text of each command.
    TBMotoresHid hid(Config(), nullptr, [] { return std::vector<TDispositivoHid>{}; });
    hid.HidCtlDeviceChange();
    ASSERT_EQ(serial->Ligacao(), TLigacao::Serial);
    ASSERT_EQ(none->Ligacao(), TLigacao::Nenhuma);
    EXPECT_TRUE(serial->Pronto());

    struct Case {
        const char* name;
        std::function<TEnvio(TBPosicionador&)> call;
        const char* serial;
        const char* hid;
    };
    // Pixel 300 100 gives (300 - 320) × 3.7 = -74 and (240 - 100) × 3.7 = 518, hence U00740518.
    // MoveNegX negates only x, so -8 0 becomes the sideways move M0008.
    const Case cases[] = {
        {"start", [](TBPosicionador& p) { return p.Comando(TComandoMotor::Inicio); }, "A", "A00000000"},
        {"stop", [](TBPosicionador& p) { return p.Comando(TComandoMotor::Para); }, "\r", "s00000000"},
        {"pixel", [](TBPosicionador& p) { return p.MoveToPixel(300, 100); }, "U00740518", "U00740518"},
        {"sideways pixel", [](TBPosicionador& p) { return p.MoveToPixel(330, 0); }, "M0037", "M00370000"},
        {"correction", [](TBPosicionador& p) { return p.MoveNegX(-8, 0); }, "M0008", "M00080000"},
        {"focus", [](TBPosicionador& p) { return p.FocusToPixel(640, 400, 1); }, "P0176", "P01760000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TEnvio s = c.call(*serial);
        EXPECT_EQ(s.resultado, TResultadoEnvio::Enviado);
        EXPECT_EQ(s.texto, QString::fromLatin1(c.serial));
        EXPECT_EQ(peer.Read(), QByteArray(c.serial));
        // Only moves leave the serial link busy. Answering them keeps the next case's call from
        // being dropped.
        if (!serial->Pronto()) {
            QSignalSpy spy(serial.get(), &TBPosicionador::Resposta);
            peer.Write("PP");
            ASSERT_TRUE(spy.wait(3000));
        }
        EXPECT_EQ(c.call(hid).texto, QString::fromLatin1(c.hid));
        const TEnvio n = c.call(*none);
        EXPECT_EQ(n.resultado, TResultadoEnvio::SemLigacao);
        EXPECT_TRUE(n.texto.isEmpty());
    }
    // Opening the serial link and the no-link object raised no alert.
    EXPECT_TRUE(alerts.Alerts().empty());

    // A serial port that does not open gives a link that drops everything.
    auto closed = AbrePosicionador(TLigacao::Serial, Config(), QStringLiteral("/nonexistent/kx-positioner"));
    // The failed open adds exactly one alert.
    EXPECT_EQ(alerts.Alerts().size(), 1u);
    EXPECT_FALSE(closed->Pronto());
    EXPECT_EQ(closed->MoveToPixel(300, 100).resultado, TResultadoEnvio::Descartado);
}
