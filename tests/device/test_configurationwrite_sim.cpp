// Writing the adapter's settings against the simulator over its pty: the
// commands of each case in order, the result, the rate the port ends at and
// what the adapter stored (its state file); a baud change there and back,
// with the adapter answering at the written rate after a power cycle.
#include "device/configurationwrite.h"

#include <QtTest>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include "tests/support/simclient.h"
#include "tests/support/simprocess.h"

// Runs WriteConfigurations from start to end over a link that talks to a simulator process. The
// link notes the commands it is asked to send, follows rate changes on the port and hands back the
// lines received. After the call a test compares that list, the link's rate and the simulator's
// state file. Each test or row starts its own simulator with its own temporary directory, so
// nothing stored carries over. The process must be started before the port is opened, because it
// supplies the pty path.
Q_DECLARE_METATYPE(ConfigurationResult)

namespace {

// Implements the link on a SimClient it does not own, so the port must outlive it. Lines() does
// the traffic for the questions; the public methods add the record in "sent" and the choice of the
// answer.
class PtyConfigurationLink : public ConfigurationLink {
public:
    explicit PtyConfigurationLink(SimClient& port, int32_t baud = 115200) : m_port(port), m_baud(baud) {}

    bool EnterBootloader() override {
        // Asks for the version and accepts only an answer that parses as a bootloader version. No
        // answer becomes an empty string, which is expected to fail the parse.
        auto inBootloader = [this] {
            return commands::ParseBootloaderVersion(Until(commands::VersionQuery(), {"s:"}, 300).value_or(""))
                .has_value();
        };
        bool in = inBootloader();
        if (!in) {
            // The results of both commands are dropped: whether the entry worked is decided by
            // asking for the version again.
            Until(commands::EnterBootloader(), {std::string(commands::kInBootloader)}, 1000);
            Until(commands::WorkingResponseMode(), {std::string(commands::kOk)}, 300);
            in = inBootloader();
        }
        // One marker stands for the whole entry, however many commands it took, so the expected
        // lists are the same for an adapter already in its bootloader. A failed entry leaves no
        // marker.
        if (in) sent << "<bootloader>";
        return in;
    }
    std::string AskLine(const std::string& command, commands::AnswerForm form, int timeoutMs) override {
        sent << QString::fromStdString(command);
        const std::vector<std::string> lines = Lines(command, commands::AnswerFormStarts(form), timeoutMs);
        // Picks the first line that fits the form, which need not be the last one read; an empty
        // string means that none fitted.
        return commands::FirstFitting(form, lines).value_or("");
    }
    std::vector<std::string> AskUntil(const std::string& command, const std::vector<std::string>& prefixes,
                                      int timeoutMs) override {
        sent << QString::fromStdString(command);
        return Lines(command, prefixes, timeoutMs);
    }
    int32_t PortBaud() override { return m_baud; }
    void SetPortBaud(int32_t baud) override {
        // The rate is noted before the port is switched. A failing QVERIFY marks the test as
        // failed but returns only from this method, so the caller goes on.
        m_baud = baud;
        QVERIFY(m_port.setBaud(baud));
    }

    QStringList sent;

private:
    std::optional<std::string> Until(const std::string& command, const std::vector<std::string>& prefixes, int ms) {
        const std::vector<std::string> lines = Lines(command, prefixes, ms);
        if (lines.empty()) return std::nullopt;
        // The last line is the one that matched a prefix, or just the last one before the time ran
        // out, so a caller must still check it.
        return lines.back();
    }
    std::vector<std::string> Lines(const std::string& command, const std::vector<std::string>& prefixes, int ms) {
        // Done before the write, so that a late line of an earlier command is not taken for an
        // answer to this one.
        m_port.drain(1, 50);
        std::vector<std::string> lines;
        if (!m_port.write(QByteArray::fromStdString(command) + '\r')) return lines;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            // Each read gets only what is left of the time: with 300 ms and a first line after 120
            // ms, the next read waits at most 180 ms. The limit covers the whole answer, not each
            // line.
            const QStringList got = m_port.readLines(1, static_cast<int>(ms - t.elapsed()));
            if (got.isEmpty()) break;
            lines.push_back(got.front().toStdString());
            // A line that starts with one of the prefixes ends the read and is included in the
            // result. With no match the lines collected so far are returned.
            for (const std::string& p : prefixes)
                if (lines.back().rfind(p, 0) == 0) return lines;
        }
        return lines;
    }

    SimClient& m_port;
    int32_t m_baud;
};

QString ReadAll(const QString& path) {
    QFile f(path);
    // A missing file gives an empty string, which is how a row says that the adapter stored
    // nothing.
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
}

}  // namespace

class TestConfigurationWriteSim : public QObject {
    Q_OBJECT
private slots:
    void writes_data();
    void writes();
    void baudChangeThereAndBack();
};

void TestConfigurationWriteSim::writes_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<bool>("legacy");
    QTest::addColumn<ConfigurationResult>("result");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("stored");  // the state file; empty: never written
    QTest::addColumn<int>("endBaud");

    // The modes are set, stored with "wc", and then "rm 0,1" follows again whatever was stored.
    // The second digit is the inverse of the legacy flag: verbose and legacy give "rm 1,0", legacy
    // alone "rm 0,0", verbose alone "rm 1,1".
    const QStringList modes{"rm 0,1", "wc", "rm 0,1"};
    QTest::newRow("same rate: the modes only")
        << QStringList{} << 115200 << false << false << ConfigurationResult::Written
        << (QStringList{"<bootloader>", "qp"} + modes) << "baud=115200\nverbose=0\nlegacy=0\n"
        << 115200;
    QTest::newRow("verbose and legacy") << QStringList{} << 115200 << true << true << ConfigurationResult::Written
                                        << QStringList{"<bootloader>", "qp", "rm 1,0", "wc", "rm 0,1"}
                                        << "baud=115200\nverbose=1\nlegacy=1\n"
                                        << 115200;
    // The rate is sent in hundreds, so 38400 becomes "br384". The version question after it comes
    // before the modes, once the port has changed to the new rate.
    QTest::newRow("another rate") << QStringList{} << 38400 << false << false << ConfigurationResult::Written
                                  << (QStringList{"<bootloader>", "qp", "\rbr384", "\r\r\r\rvs"} + modes)
                                  << "baud=38400\nverbose=0\nlegacy=0\n"
                                  << 38400;
    // The requested 9600 is never sent, yet the modes are still stored. The result reports the
    // refused rate, not a failed write.
    QTest::newRow("USB interface") << QStringList{"--qp", "4"} << 9600 << false << true
                                   << ConfigurationResult::UsbInterface
                                   << QStringList{"<bootloader>", "qp", "rm 0,0", "wc", "rm 0,1"}
                                   << "baud=115200\nverbose=0\nlegacy=1\n"
                                   << 115200;
    QTest::newRow("Bluetooth interface") << QStringList{"--qp", "0"} << 9600 << true << false
                                         << ConfigurationResult::BluetoothInterface
                                         << QStringList{"<bootloader>", "qp", "rm 1,1", "wc", "rm 0,1"}
                                         << "baud=115200\nverbose=1\nlegacy=0\n"
                                         << 115200;
    // The adapter answers "ERR6" at the old rate: the port never follows, and
    // the old rate is sent again.
    QTest::newRow("rate refused") << QStringList{} << 14400 << false << false << ConfigurationResult::BaudRefused
                                  << (QStringList{"<bootloader>", "qp", "\rbr144", "\rbr1152"} + modes)
                                  << "baud=115200\nverbose=0\nlegacy=0\n"
                                  << 115200;
    // Nothing is recorded, the state file is never made and the port keeps its rate, because the
    // write ends when the bootloader cannot be entered.
    QTest::newRow("no bootloader") << QStringList{"--silent"} << 9600 << false << false
                                   << ConfigurationResult::NoBootloader << QStringList{} << QString() << 115200;
}

void TestConfigurationWriteSim::writes() {
    QFETCH(QStringList, args);
    QFETCH(int, baud);
    QFETCH(bool, verbose);
    QFETCH(bool, legacy);
    QFETCH(ConfigurationResult, result);
    QFETCH(QStringList, sent);
    QFETCH(QString, stored);
    QFETCH(int, endBaud);
    QTemporaryDir dir;
    const QString state = dir.filePath("adapter.state");
    SimProcess sim;
    QVERIFY(sim.start(args + QStringList{"--state", state}));
    SimClient port;
    QVERIFY(port.open(sim.ptyPath()));
    PtyConfigurationLink link(port);
    QCOMPARE(WriteConfigurations(link, {.baud_rate = baud, .legacy_mode = legacy, .verbose_mode = verbose}), result);
    QCOMPARE(link.sent, sent);
    QCOMPARE(link.PortBaud(), endBaud);
    QCOMPARE(ReadAll(state), stored);
    // A silent adapter cannot answer the version question below, so that case is left out.
    if (result != ConfigurationResult::NoBootloader) {
        // Left in the bootloader, at the port's rate.
        QCOMPARE(port.command("\rvs", 1), QStringList{"s:BEv45"});
    }
}

void TestConfigurationWriteSim::baudChangeThereAndBack() {
    QTemporaryDir dir;
    const QString state = dir.filePath("adapter.state");
    SimProcess sim;
    QVERIFY(sim.start({"--state", state}));
    SimClient port;
    QVERIFY(port.open(sim.ptyPath()));
    PtyConfigurationLink link(port);
    // Only the rate is named; both modes keep the defaults of the settings structure.
    QCOMPARE(WriteConfigurations(link, {.baud_rate = 9600}), ConfigurationResult::Written);
    QCOMPARE(link.PortBaud(), 9600);
    QVERIFY(ReadAll(state).startsWith("baud=9600\n"));
    // After a power cycle the adapter runs its library at the written rate.
    QCOMPARE(sim.controlReply("reset"), QString("ok"));
    QCOMPARE(port.command("\rvs", 1), QStringList{"s:C2v18"});

    // The adapter runs its library at 9600 now, so this write must enter the bootloader again and
    // start from the rate the first one left.
    QCOMPARE(WriteConfigurations(link, {.baud_rate = 115200}), ConfigurationResult::Written);
    QCOMPARE(link.PortBaud(), 115200);
    QVERIFY(ReadAll(state).startsWith("baud=115200\n"));
    QCOMPARE(sim.controlReply("reset"), QString("ok"));
    // Silence at the old rate shows that the adapter really moved; an answer at 115200 alone would
    // not rule out that it hears both.
    QVERIFY(port.setBaud(9600));
    QVERIFY(port.command("\rvs", 1, 300).isEmpty());
    QVERIFY(port.setBaud(115200));
    QCOMPARE(port.command("\rvs", 1), QStringList{"s:C2v18"});
}

QTEST_GUILESS_MAIN(TestConfigurationWriteSim)
#include "test_configurationwrite_sim.moc"
