// The server's version files read for the Updates window: the application's
// entry, the library section (the default one when the connected library is
// not listed) and the comparison with what the adapter runs.
#include <QtTest>

#include "update/updatefiles.h"
#include "update/updatereport.h"

// Lets QTest store CheckStatus in its data tables. It has to stand at global scope and before the
// class, since addColumn and QFETCH need the type registered.
Q_DECLARE_METATYPE(CheckStatus)

namespace {

// The "Other" entry in front carries version 9.9.9, so a reader that took the first version in the
// text would report Newer for 1.1.12 and 1.1.9 as well. An empty `url` still writes the
// downloadurl line, with nothing between its quotes.
QString AppFile(const QString& version, const QString& url = "https://dl.example/tov.deb") {
    return "Other = { version = \"9.9.9\"; };\nPCTOVDeviceInterface = {\n  version = \"" + version +
           "\";\n  downloadurl = \"" + url + "\";\n};\n";
}

// Builds one library section closed by "};". The key has underscores where the installed library's
// name has blanks, so "Canon_LC-540_Pro" must be found for "Canon LC-540 Pro".
QString Section(const QString& key, const QString& number, const QString& letter, const QString& file = "lib.tov",
                const QString& url = "https://dl.example/lib.tov") {
    return key + " = {\n  numericalversion = \"" + number + "\";\n  letterversion = \"" + letter +
           "\";\n  filename = \"" + file + "\";\n  downloadurl = \"" + url + "\";\n};\n";
}

// The last field follows from the name: an empty name stands for no device, any other name for a
// connected one.
InstalledLibrary Installed(const std::string& name, int revision, const std::string& letter) {
    return InstalledLibrary{name, revision, letter, !name.empty()};
}

}  // namespace

class TestUpdateFiles : public QObject {
    Q_OBJECT
private slots:
    // The installed version is 1.1.12 for each row. `downloadOffered` is separate from the status,
    // because an up-to-date or corrupt version still hands its download address on.
    void applicationFile_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<CheckStatus>("status");
        QTest::addColumn<bool>("downloadOffered");
        QTest::newRow("newer") << AppFile("1.2.0") << CheckStatus::Newer << true;
        QTest::newRow("same") << AppFile("1.1.12") << CheckStatus::UpToDate << true;
        // 1.1.9 folds to 10109, below 10112. Compared as text, "1.1.9" would sort after "1.1.12"
        // and wrongly count as newer.
        QTest::newRow("older") << AppFile("1.1.9") << CheckStatus::UpToDate << true;
        // 1.1.100 folds to the value of 1.2.0 (10200 against 10112).
        QTest::newRow("carrying part") << AppFile("1.1.100") << CheckStatus::Newer << true;
        QTest::newRow("not a number") << AppFile("1.x.0") << CheckStatus::Corrupt << true;
        // An empty part must not pass as zero: 1..0 would then fold to 10000 and be reported as
        // UpToDate instead of Corrupt.
        QTest::newRow("empty part") << AppFile("1..0") << CheckStatus::Corrupt << true;
        // 1.2.0 is newer than 1.1.12, but the missing address takes precedence over the
        // comparison.
        QTest::newRow("no download address") << AppFile("1.2.0", "") << CheckStatus::NotReachable << false;
        QTest::newRow("no entry") << QString("Other = { version = \"2.0\"; };") << CheckStatus::Failed << false;
        QTest::newRow("value without its closing quote")
            << QString("PCTOVDeviceInterface = { version = \"1.2") << CheckStatus::Failed << false;
        // The first occurrence of the letters wins: a "version" in the
        // address before the version itself is read as the version.
        QTest::newRow("version inside the address first")
            << QString("PCTOVDeviceInterface = { downloadurl = \"https://x/version/\"; version = \"1.2.0\"; };")
            << CheckStatus::Corrupt << true;
    }
    void applicationFile() {
        QFETCH(QString, text);
        QFETCH(CheckStatus, status);
        QFETCH(bool, downloadOffered);
        const AppFileFindings f = ReadApplicationFile(text, "1.1.12");
        QCOMPARE(f.status, status);
        QCOMPARE(!f.downloadUrl.isEmpty(), downloadOffered);
    }

    // `name`, `revision` and `letter` describe the installed library; `offeredName` and `version`
    // are what the findings must show. An empty `version` also means that nothing may be offered.
    void libraryFile_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("revision");
        QTest::addColumn<QString>("letter");
        QTest::addColumn<CheckStatus>("status");
        QTest::addColumn<QString>("offeredName");
        QTest::addColumn<QString>("version");
        // The order matters: the default library comes first with 19y, so the row without a device
        // expects 19y, while the "Pro" rows must pass over that section to reach 21.
        const QString both = Section("Canon_LC-540_Library", "19", "y") + Section("Canon_LC-540_Pro", "21", "");
        // Revision 20 against 21 gives Newer. Had the default section been used, its 19 would have
        // given UpToDate, so the row shows that the library's own section wins.
        QTest::newRow("own section, newer")
            << both << "Canon LC-540 Pro" << 20 << "" << CheckStatus::Newer << "Canon LC-540 Pro"
            << "21";
        QTest::newRow("own section, same")
            << both << "Canon LC-540 Pro" << 21 << "" << CheckStatus::UpToDate << "Canon LC-540 Pro"
            << "21";
        // The installed library is compared with the default one although their names differ: 19y
        // against 19y is UpToDate, and the findings carry the default library's name.
        QTest::newRow("missing section: the default library")
            << Section("Canon_LC-540_Library", "19", "y") << "Canon LC-540 Other" << 19 << "y" << CheckStatus::UpToDate
            << "Canon LC-540 Library"
            << "19y";
        QTest::newRow("neither section") << Section("Canon_LC-540_Pro", "21", "") << "Canon LC-540 Other" << 19 << ""
                                         << CheckStatus::NotOnServer << ""
                                         << "";
        // Without a device the empty name is found at the very start: the
        // first section is offered and any revision counts as newer.
        QTest::newRow("no device: first section") << both << "" << -1 << "" << CheckStatus::Newer << ""
                                                  << "19y";
        // With equal numbers the letter decides, and no letter ranks below "a". The next two rows
        // go on with "a" before "b" and "z" after "y".
        QTest::newRow("letter added") << Section("Canon_LC-540_Library", "19", "a") << "Canon LC-540 Library" << 19
                                      << "" << CheckStatus::Newer << "Canon LC-540 Library"
                                      << "19a";
        QTest::newRow("earlier letter") << Section("Canon_LC-540_Library", "19", "a") << "Canon LC-540 Library" << 19
                                        << "b" << CheckStatus::UpToDate << "Canon LC-540 Library"
                                        << "19a";
        QTest::newRow("later letter") << Section("Canon_LC-540_Library", "19", "z") << "Canon LC-540 Library" << 19
                                      << "y" << CheckStatus::Newer << "Canon LC-540 Library"
                                      << "19z";
        // The unreadable number is still offered and shown as it stands, "1g"; only the status
        // tells that it could not be compared.
        QTest::newRow("number not a number") << Section("Canon_LC-540_Library", "1g", "") << "Canon LC-540 Library"
                                             << 19 << "" << CheckStatus::Corrupt << "Canon LC-540 Library"
                                             << "1g";
        // 19 is above the installed 18, yet a letter part of two characters gives Failed, not
        // Newer. The version text is kept whole.
        QTest::newRow("letter too long") << Section("Canon_LC-540_Library", "19", "yz") << "Canon LC-540 Library" << 18
                                         << "" << CheckStatus::Failed << "Canon LC-540 Library"
                                         << "19yz";
        // The replace takes away the section's only "};". Revision 18 makes a reader that ignores
        // the missing end visible, as it would report 19y as Newer.
        QTest::newRow("section not closed")
            << Section("Canon_LC-540_Library", "19", "y").replace("};", "}") << "Canon LC-540 Library" << 18 << ""
            << CheckStatus::Failed << "Canon LC-540 Library"
            << "";
        // Number and letter are readable here, but without a file name nothing is offered and the
        // version text stays empty.
        QTest::newRow("no file name") << Section("Canon_LC-540_Library", "19", "y", "") << "Canon LC-540 Library" << 18
                                      << "" << CheckStatus::NotReachable << "Canon LC-540 Library"
                                      << "";
        // A section's values end at its "};": the next section's address is
        // not borrowed.
        QTest::newRow("no address in the section")
            << Section("Canon_LC-540_Library", "19", "y", "lib.tov", "") + Section("Canon_LC-540_Pro", "2", "")
            << "Canon LC-540 Library" << 18 << "" << CheckStatus::NotReachable << "Canon LC-540 Library"
            << "";
    }
    void libraryFile() {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QFETCH(int, revision);
        QFETCH(QString, letter);
        QFETCH(CheckStatus, status);
        QFETCH(QString, offeredName);
        QFETCH(QString, version);
        const LibraryFileFindings f =
            ReadLibraryFile(text, Installed(name.toStdString(), revision, letter.toStdString()));
        QCOMPARE(f.status, status);
        QCOMPARE(f.libraryName, offeredName);
        QCOMPARE(f.VersionText(), version);
        QCOMPARE(f.offered, !version.isEmpty());
        // The two constants are the defaults of Section(), which each row with an expected version
        // uses. A new row that offers a library under another file name or address would fail
        // here.
        if (f.offered) {
            QCOMPARE(f.fileName, QString("lib.tov"));
            QCOMPARE(f.downloadUrl, QString("https://dl.example/lib.tov"));
        }
    }

    // -checkupdates -library NAME: the library as the adapter would report it.
    void libraryFromName_data() {
        // A revision of -1 stands for an unknown one. The base name expected in each row is also
        // the default library's, so these rows cannot tell a name that was cut from one that was
        // replaced.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("base");
        QTest::addColumn<int>("revision");
        QTest::addColumn<QString>("letter");
        QTest::newRow("older platform") << "Canon LC-540 Library v19y"
                                        << "Canon LC-540 Library" << 19 << "y";
        // Major 2 and minor 13 give 100 + 13 = 113, not 213.
        QTest::newRow("newer platform") << "Canon LC-540 Library v2.13b"
                                        << "Canon LC-540 Library" << 113 << "b";
        QTest::newRow("unreadable") << "Canon LC-540 Library V19"
                                    << "Canon LC-540 Library" << -1 << "";
        // Found by fuzzing: a major version past what a revision can hold.
        QTest::newRow("too large") << "Canon LC-540 Library v222222222.5"
                                   << "Canon LC-540 Library" << -1 << "";
        QTest::newRow("none: the default library") << ""
                                                   << "Canon LC-540 Library" << -1 << "";
    }
    void libraryFromName() {
        QFETCH(QString, name);
        const InstalledLibrary lib = InstalledLibraryFromName(name.toStdString());
        // QTEST compares with the current row's column of the given name, so these columns need no
        // QFETCH.
        QTEST(QString::fromStdString(lib.baseName), "base");
        QTEST(lib.revision, "revision");
        QTEST(QString::fromStdString(lib.letter), "letter");
        // A library known only by its name never counts as connected, even when the name is filled
        // in; Installed() above does the opposite.
        QVERIFY(!lib.deviceConnected);
    }
};

// Runs without a GUI application, so no display is needed. The .moc include below has to follow
// the class, because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestUpdateFiles)
#include "test_updatefiles.moc"
