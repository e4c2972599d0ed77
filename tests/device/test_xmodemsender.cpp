// The upload's sender state machine driven byte by byte with the time passed
// in: a table of scripts (bytes from the adapter, ticks) against the bytes it
// writes, the state and the result; the block format; the reading of the
// history that ends a transfer.
#include <QtTest>

#include "device/xmodemsender.h"

namespace {

using State = XmodemSender::State;

// Writes of the sender as tokens: "B<n>" a block with number n, "E" EOT,
// "X" CAN, "0" NUL, "?<hex>" anything else.
QString Tokens(const std::string& out) {
    // Reads the byte stream back front to back. Only a block's number byte goes into its token, so
    // the scripts check order and repeats, and blockFormat checks the contents.
    QStringList t;
    for (std::size_t i = 0; i < out.size();) {
        const auto b = static_cast<uint8_t>(out[i]);
        // A block is 132 bytes: start byte, number, its complement, 128 of data and the sum. A 1
        // with fewer bytes left is no whole block, so it shows as "?01" and its remaining bytes as
        // tokens of their own.
        if (b == 1 && i + 132 <= out.size()) {
            t << QStringLiteral("B%1").arg(static_cast<uint8_t>(out[i + 1]));
            i += 132;
            continue;
        }
        t << (b == 4 ? "E" : b == 24 ? "X" : b == 0 ? "0" : QStringLiteral("?%1").arg(b, 2, 16, QChar('0')));
        ++i;
    }
    return t.join(' ');
}

// Runs a script on `s`. Tokens, separated by blanks; each may end in "@<ms>"
// (the time, otherwise the time of the one before) and "*<k>" (k times):
//   N NAK, A ACK, C CAN, R CR, 'text' the characters of text ('_' a blank),
//   T a tick, W a tick at the sender's next wake-up, S a stop request.
std::string Run(XmodemSender& s, const QString& script) {
    // The clock starts at 0, the time script() passes to Start, so the times in a script are
    // milliseconds since the start of the transfer.
    std::string out;
    int64_t nowMs = 0;
    for (QString tok : script.split(' ', Qt::SkipEmptyParts)) {
        int times = 1;
        // The count is cut off before the time because it stands last, as in "A@5*3". A token that
        // ends in a quote is left whole, so a '*' or '@' inside its text is not taken for a
        // suffix.
        if (const int star = tok.lastIndexOf('*'); star > 0 && !tok.endsWith('\'')) {
            times = tok.mid(star + 1).toInt();
            tok.truncate(star);
        }
        if (const int at = tok.lastIndexOf('@'); at > 0 && !tok.endsWith('\'')) {
            // The time stays set for the tokens after it: in "'ERR15'@10 R" the CR also arrives at
            // 10 ms.
            nowMs = tok.mid(at + 1).toLongLong();
            tok.truncate(at);
        }
        for (int k = 0; k < times; ++k) {
            // Taken anew for each repetition. The sender counts in microseconds, the scripts in
            // milliseconds.
            const int64_t us = nowMs * 1000;
            if (tok == "N")
                s.Feed(21, us, out);
            else if (tok == "A")
                s.Feed(6, us, out);
            else if (tok == "C")
                s.Feed(24, us, out);
            else if (tok == "R")
                s.Feed(13, us, out);
            else if (tok == "T")
                s.Tick(us, out);
            else if (tok == "S")
                s.RequestStop(us, out);
            else if (tok == "W") {
                const int64_t wake = s.NextWakeUs();
                // A negative wake-up time means the sender waits for nothing, so there is no tick
                // and the clock stays where it is.
                if (wake < 0) continue;
                // Rounded up to a whole millisecond, because a tick before the wake-up would find
                // nothing due: 10264001 us gives 10265 ms, 10264000 gives 10264. The script's
                // clock moves along, so later tokens without a time run from here.
                nowMs = (wake + 999) / 1000;
                s.Tick(nowMs * 1000, out);
            } else if (tok.startsWith('\'')) {
                const QString text = tok.mid(1, tok.size() - 2).replace('_', ' ');
                for (QChar c : text) s.Feed(static_cast<uint8_t>(c.toLatin1()), us, out);
            } else {
                // A mistyped token aborts the run; skipped, it would leave a row testing something
                // other than what it says.
                qFatal("bad script token %s", qPrintable(tok));
            }
        }
    }
    return out;
}

}  // namespace

class TestXmodemSender : public QObject {
    Q_OBJECT
private slots:
    void script_data();
    void script();
    void blockFormat();
    void progressCountsTheFill();
    void history_data();
    void history();
    void logOfTheClearingPath();
    void logOfAnUnacknowledgedEnd();
};

// Each row is an image size, the platform flag and a script, then the expected tokens, state,
// result and count of refusals. State and result travel as int, which QTest can store and print
// without registering the enums.
void TestXmodemSender::script_data() {
    QTest::addColumn<int>("imageBytes");
    QTest::addColumn<bool>("newPlatform");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("written");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("errorCount");

    const int done = static_cast<int>(State::Done);
    auto code = [](UploadResult r) { return static_cast<int>(r); };
    // 200 bytes make two blocks, 128 and 72 plus fill. The NAK brings B1, the first ACK B2, the
    // second the EOT, and the third ends the transfer with result 0.
    QTest::newRow("two blocks, EOT acknowledged") << 200 << true << "N@0 A@12 A@24 A@25"
                                                  << "B1 B2 E" << done << 0 << 0;
    // The EOT goes out at 24 ms, so its 2 s are over at 2024. This tick comes 1 ms early and
    // changes nothing; the next row's tick falls exactly on the limit and completes.
    QTest::newRow("EOT still unanswered within 2 s") << 200 << true << "N@0 A@12 A@24 T@2023"
                                                     << "B1 B2 E" << static_cast<int>(State::WaitFinalAck) << 0 << 0;
    // A receiver that never acknowledges the end still has every block:
    // the transfer is complete, and the identification after it tells
    // whether the library runs.
    QTest::newRow("EOT never acknowledged: sent once, complete after 2 s") << 200 << true << "N@0 A@12 A@24 T@2024"
                                                                           << "B1 B2 E" << done << 0 << 0;
    // The first NAK brings the EOT and the next three bring it again; the fifth writes nothing,
    // and the wake-up then completes the transfer. Refusals of the EOT leave the error count at 0.
    QTest::newRow("EOT refused more often than it is sent again, then silence") << 0 << false << "N@0 N@3 N@4 N@5 N@6 W"
                                                                                << "E E E E" << done << 0 << 0;
    QTest::newRow("EOT refused is sent again") << 0 << false << "N@0 N@3 A@6"
                                               << "E E" << done << 0 << 0;
    QTest::newRow("empty image: EOT at the first NAK") << 0 << false << "N@0 A@1"
                                                       << "E" << done << 0 << 0;
    QTest::newRow("noise before the first NAK is ignored") << 128 << false << "'xy'@0 R N@100 A@110 A@111"
                                                           << "B1 E" << done << 0 << 0;
    // The limit for the first NAK is 10 s from Start and includes its last millisecond: 9999 still
    // waits, 10000 in the next row gives up.
    QTest::newRow("first NAK not yet overdue") << 128 << false << "T@9999"
                                               << "" << static_cast<int>(State::WaitFirstNak) << 0 << 0;
    QTest::newRow("first NAK overdue") << 128 << false << "T@10000"
                                       << "" << done << code(UploadResult::NoFirstRequest) << 0;
    // The first block's NAKs may be start requests repeated across it: the
    // ACK after the EOT may be the last block's, and the end's own answer is
    // waited for, until the EOT's time has passed.
    QTest::newRow("two refusals, then on") << 256 << false << "N@0 N@12 N@24 A@36 A@48 A@49 W"
                                           << "B1 B1 B1 B2 E" << done << 0 << 2;
    // The NAK at 1000 sends block 1 twice, so one ACK may be surplus. The ACK at 1001 brings B2,
    // the one at 1002 the EOT, and the one at 1003 is not yet believed to answer the EOT.
    QTest::newRow("start request repeated across block 1: the next ACK is not the end's")
        << 200 << true << "N@0 N@1000 A@1001 A@1002 A@1003"
        << "B1 B1 B2 E" << static_cast<int>(State::WaitFinalAck) << 0 << 1;
    QTest::newRow("... the end's own ACK ends it") << 200 << true << "N@0 N@1000 A@1001 A@1002 A@1003 A@1004"
                                                   << "B1 B1 B2 E" << done << 0 << 1;
    QTest::newRow("... and an error for the end is a failure")
        << 200 << true << "N@0 N@1000 A@1001 A@1002 A@1003 'Error:7:Missing_data'@1004 R W"
        << "B1 B1 B2 E" << done << code(UploadResult::ErrorMissingData) << 1;
    // The first NAK asks for the block and is no refusal. The 26 after it each bring another copy,
    // which makes 27 copies and a count of 26.
    QTest::newRow("26 refusals are borne") << 128 << false << "N@0 N*26" << QString("B1 ").repeated(27).trimmed()
                                           << static_cast<int>(State::WaitBlockAnswer) << 0 << 26;
    // The 27th refusal is counted but sends no further copy, so the output equals the row above.
    // The transfer ends at once, with no tick needed.
    QTest::newRow("the 27th refusal ends it") << 128 << false << "N@0 N*27" << QString("B1 ").repeated(27).trimmed()
                                              << done << code(UploadResult::TooManyRefusals) << 27;
    // One refusal falls on block 1, and 13 ACKs lead to block 14. Of the 26 NAKs there, 25 bring a
    // new copy and the last is the 27th in all. A count reset by each ACK would still be waiting
    // here.
    QTest::newRow("refusals count over the whole transfer")
        << 128 * 14 << false << "N@0 N A*13 N*26"
        << "B1 B1 B2 B3 B4 B5 B6 B7 B8 B9 B10 B11 B12 B13 B14" + QString(" B14").repeated(25) << done
        << code(UploadResult::TooManyRefusals) << 27;
    QTest::newRow("block answer not yet overdue") << 128 << false << "N@0 T@9999"
                                                  << "B1" << static_cast<int>(State::WaitBlockAnswer) << 0 << 0;
    // A CR from the receiver ends the clearing at the next wake-up. The result stays Unexpected,
    // since clearing does not rescue the transfer.
    QTest::newRow("silence: clearing with NUL until the CR") << 128 << false << "N@0 T@10000 W W R@10265 W"
                                                             << "B1 0 0" << done << code(UploadResult::Unexpected) << 0;
    // With no CR coming, the clearing stops after 200 CANs instead of going on for ever.
    QTest::newRow("silence on the new platform clears with CAN")
        << 128 << true << "N@0 T@10000 W W*199 W"
        << "B1" + QString(" X").repeated(200) << done << code(UploadResult::Unexpected) << 0;
    // After the CAN at 10 the sender listens until 260 before it judges what it received, so at
    // 259 it is still settling.
    QTest::newRow("settling waits 250 ms") << 128 << false << "N@0 C@10 T@259"
                                           << "B1" << static_cast<int>(State::Settling) << 0 << 0;
    QTest::newRow("CAN CAN cancels") << 128 << false << "N@0 C@10 C@11 W"
                                     << "B1" << done << code(UploadResult::Cancelled) << 0;
    QTest::newRow("ERR15 CR") << 128 << false << "N@0 'ERR15'@10 R W"
                              << "B1" << done << -15 << 0;
    QTest::newRow("ERR15 with no CR is unreadable") << 128 << false << "N@0 'ERR15'@10 W"
                                                    << "B1" << done << code(UploadResult::UnreadableErr) << 0;
    QTest::newRow("Error:6:Verify") << 128 << false << "N@0 'Error:6:Verify'@10 R W"
                                    << "B1" << done << code(UploadResult::ErrorVerify) << 0;
    // Counted from the first letters at 10, the 250 ms would be over at 260 and the tick at 262
    // would judge half a message. The result shows that the bytes at 255 put the end off.
    QTest::newRow("Error: arriving slowly is read whole")
        << 128 << false << "N@0 'Err'@10 'or:9:'@255 T@262 'Memory'@264 R@273 W"
        << "B1" << done << code(UploadResult::ErrorMemory) << 0;
    QTest::newRow("an error after the EOT is a failure") << 128 << false << "N@0 A@12 'Error:7:Missing_data'@13 R W"
                                                         << "B1 E" << done << code(UploadResult::ErrorMissingData) << 0;
    QTest::newRow("stop before the first NAK") << 128 << false << "S@5 R@6"
                                               << "X X" << done << code(UploadResult::Stopped) << 0;
    // With block 1 unanswered the stop at 5 writes nothing. The ACK at 12 then brings two CANs in
    // place of B2, and the receiver's CR ends it.
    QTest::newRow("stop waits for the block's answer") << 384 << false << "N@0 S@5 A@12 R@13"
                                                       << "B1 X X" << done << code(UploadResult::Stopped) << 0;
    // A NAK is an answer too: it is counted as a refusal, but the CANs go out instead of a repeat.
    // They leave at 12, so the 1 s wait for the CR runs until 1012.
    QTest::newRow("a stop ends without the receiver's CR") << 384 << false << "N@0 S@5 N@12 T@1011"
                                                           << "B1 X X" << static_cast<int>(State::Stopping) << 0 << 1;
    QTest::newRow("... within a second") << 384 << false << "N@0 S@5 N@12 T@1012"
                                         << "B1 X X" << done << code(UploadResult::Stopped) << 1;
    // Once the last block is acknowledged nothing is left to cancel, so the EOT goes out and the
    // result is success despite the stop.
    QTest::newRow("stop at the last block still ends the transfer") << 128 << false << "N@0 S@5 A@12 A@13"
                                                                    << "B1 E" << done << 0 << 0;
}

void TestXmodemSender::script() {
    QFETCH(int, imageBytes);
    QFETCH(bool, newPlatform);
    QFETCH(QString, script);
    XmodemSender s;
    s.Start(std::string(static_cast<std::size_t>(imageBytes), 'a'), newPlatform, 0);
    const std::string out = Run(s, script);
    QTEST(Tokens(out), "written");
    QTEST(static_cast<int>(s.GetState()), "state");
    QTEST(static_cast<int>(s.Result()), "result");
    QTEST(s.ErrorCount(), "errorCount");
}

void TestXmodemSender::blockFormat() {
    std::string image(200, '\0');
    // Neighbouring bytes differ, so data taken from a wrong offset would show in the comparison.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 3);
    const std::string second = XmodemBlock(image, 1);
    QCOMPARE(second.size(), std::size_t(132));
    QCOMPARE(static_cast<uint8_t>(second[0]), uint8_t(1));
    QCOMPARE(static_cast<uint8_t>(second[1]), uint8_t(2));
    QCOMPARE(static_cast<uint8_t>(second[2]), uint8_t(253));
    QCOMPARE(second.substr(3, 72), image.substr(128));
    // The image's last 72 bytes occupy offsets 3 to 74, and 56 bytes of 0xFF fill the data up to
    // 128. The sum below covers the fill as well.
    QCOMPARE(second.substr(75, 56), std::string(56, '\xFF'));
    unsigned sum = 0;
    for (std::size_t i = 3; i < 131; ++i) sum += static_cast<uint8_t>(second[i]);
    QCOMPARE(static_cast<uint8_t>(second[131]), static_cast<uint8_t>(sum & 0xFF));

    // Numbers wrap from 255 to 0; the block after the image's end is all fill.
    const std::string big(300 * 128, 'z');
    QCOMPARE(static_cast<uint8_t>(XmodemBlock(big, 254)[1]), uint8_t(255));
    QCOMPARE(static_cast<uint8_t>(XmodemBlock(big, 255)[1]), uint8_t(0));
    QCOMPARE(static_cast<uint8_t>(XmodemBlock(big, 255)[2]), uint8_t(255));
    QCOMPARE(static_cast<uint8_t>(XmodemBlock(big, 256)[1]), uint8_t(1));
    QCOMPARE(XmodemBlock(std::string(), 0).substr(3, 128), std::string(128, '\xFF'));
}

void TestXmodemSender::progressCountsTheFill() {
    XmodemSender s;
    s.Start(std::string(300, 'p'), false, 0);
    std::string out;
    s.Feed(21, 0, out);
    QCOMPARE(s.Progress(), 42);  // 128 of 300
    s.Feed(6, 1, out);
    // 256 of 300 is 85.3, cut to 85. A block counts as soon as it is sent: the first gave 42
    // before any ACK.
    QCOMPARE(s.Progress(), 85);
    s.Feed(6, 2, out);
    QCOMPARE(s.Progress(), 100);  // the fill of the last block counts
    QCOMPARE(s.BlockCount(), std::size_t(3));
}

// In a history printable characters stand as themselves and control bytes as their decimal number
// between colons, so ":21::6:" is a NAK and an ACK, and ":13:" a CR.
void TestXmodemSender::history_data() {
    QTest::addColumn<QString>("history");
    QTest::addColumn<int>("result");
    auto code = [](UploadResult r) { return static_cast<int>(r); };
    QTest::newRow("nothing") << ":21::6:" << 0;
    // ERR wins although it comes later in the text, and its number becomes the negative result.
    QTest::newRow("ERR before Error:") << "Error:6:VerifyERR15:13:" << -15;
    // Negated, 0 would equal the success result, so it is reported as unreadable.
    QTest::newRow("ERR0 is no success") << "ERR0:13:" << code(UploadResult::UnreadableErr);
    QTest::newRow("ERR without digits") << "ERRx:13:" << code(UploadResult::UnreadableErr);
    QTest::newRow("each word") << "Error:1:Timeout:13:" << code(UploadResult::ErrorTimeout);
    QTest::newRow("Image overlap") << "Error:2:Image overlap:13:" << code(UploadResult::ErrorOverlap);
    QTest::newRow("Bad image") << "Error:3:Bad image:13:" << code(UploadResult::ErrorBadImage);
    QTest::newRow("Erase") << "Error:4:Erase:13:" << code(UploadResult::ErrorErase);
    QTest::newRow("Program") << "Error:5:Program:13:" << code(UploadResult::ErrorProgram);
    QTest::newRow("Missing data") << "Error:7:Missing data:13:" << code(UploadResult::ErrorMissingData);
    QTest::newRow("Bad auth") << "Error:8:Bad auth:13:" << code(UploadResult::ErrorBadAuth);
    QTest::newRow("Memory") << "Error:9:Memory:13:" << code(UploadResult::ErrorMemory);
    QTest::newRow("more fields after the word") << "Error:6:Verify:at 4000:13:" << code(UploadResult::ErrorVerify);
    QTest::newRow("no word") << ":6:Error:6:13:" << code(UploadResult::ErrorGeneric);
    QTest::newRow("nothing after Error:") << "Error::13:" << code(UploadResult::ErrorGeneric);
    // One colon separates this from "no word": "Error:6:13:" is "Error:6" and a CR, while
    // "Error:6::13:" has a second field that is empty.
    QTest::newRow("empty word") << "Error:6::13:" << code(UploadResult::UnknownErrorWord);
    // The word decides, not the number: 6 is also the number in the Verify rows.
    QTest::newRow("unknown word") << "Error:6:Frobnicate:13:" << code(UploadResult::UnknownErrorWord);
    QTest::newRow("CAN CAN") << ":6::24::24:" << code(UploadResult::Cancelled);
    // Only two CANs in direct succession cancel; an ACK between them leaves the result at 0.
    QTest::newRow("CAN apart") << ":24::6::24:" << 0;
}

void TestXmodemSender::history() {
    QFETCH(QString, history);
    QTEST(static_cast<int>(AnalyseXmodemHistory(history.toStdString())), "result");
}

void TestXmodemSender::logOfAnUnacknowledgedEnd() {
    XmodemSender s;
    s.Start(std::string(128, 'a'), false, 0);
    Run(s, "N@0 A@10 W");
    QStringList log;
    for (const std::string& line : s.TakeLog()) log << QString::fromStdString(line);
    QCOMPARE(log, (QStringList{"(Waiting for final ACK...)", "(No ACK for the end of the transfer)",
                               "(Library download complete)"}));
    QCOMPARE(s.Progress(), 100);
}

void TestXmodemSender::logOfTheClearingPath() {
    XmodemSender s;
    s.Start(std::string(128, 'a'), false, 0);
    Run(s, "N@0 T@10000 W W R@10265 W");
    const auto log = s.TakeLog();
    QCOMPARE(log.size(), std::size_t(3));
    // The history is logged when the silence is noticed, so it holds only the first NAK and not
    // the later CR. The double colon is the label's own followed by that of ":21:".
    QCOMPARE(QString::fromStdString(log[0]), QStringLiteral("(XModem history::21:)"));
    QCOMPARE(QString::fromStdString(log[1]),
             QStringLiteral("(Unexpected response from Xmodem client, attempting to clear xmodem...)"));
    QCOMPARE(QString::fromStdString(log[2]), QStringLiteral("(Xmodem clearing was successful)"));
}

// No application object is needed, because the sender gets its time as an argument and uses no
// event loop here.
QTEST_APPLESS_MAIN(TestXmodemSender)
#include "test_xmodemsender.moc"
