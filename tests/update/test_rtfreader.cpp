// The release notes' rich text: fragments for each construct the reader
// knows, the picture group's removal, and one whole document of the kind the
// server holds.
#include <QtTest>

#include "update/releasenotes.h"
#include "update/rtfreader.h"

namespace {

// Reads a fixture below the directory named in TOV_SOURCE_DIR. An unset variable or a missing file
// gives an empty string, which the caller has to check. Latin-1 maps every byte to one character,
// so converting back restores the same bytes.
QString Fixture(const char* name) {
    QFile f(qEnvironmentVariable("TOV_SOURCE_DIR") + "/tests/update/fixtures/" + name);
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
}

// The runs of a document as "text[bius<size>#rrggbb]" pieces, one paragraph a line.
QString Describe(const rtf::Document& d) {
    QStringList lines;
    for (const rtf::Paragraph& p : d.paragraphs) {
        QString line;
        for (const rtf::Run& r : p.runs) {
            QString f;
            if (r.format.bold) f += 'b';
            if (r.format.italic) f += 'i';
            if (r.format.underline) f += 'u';
            // 24 half-points, or 12 pt, is taken as the normal size and left unmarked. Another
            // size shows as its half-points, so \fs36 gives "s36".
            if (r.format.halfPoints != 24) f += 's' + QString::number(r.format.halfPoints);
            // A run without a colour prints nothing, which keeps it apart from black, "#000000".
            // The padding turns 0xff into "#0000ff".
            if (r.format.color) f += '#' + QString::number(*r.format.color, 16).rightJustified(6, '0');
            QString text = r.text;
            // The line break inside a paragraph is made visible, so that it cannot be mistaken for
            // the newline that joins paragraphs here.
            text.replace(QChar(0x2028), "<br>").replace('\t', "<tab>");
            // A run in the normal format gets no brackets, so "ab[b]c" reads as plain a, bold b,
            // plain c. Two plain runs in a row would look like one.
            line += f.isEmpty() ? text : text + '[' + f + ']';
        }
        lines << line;
    }
    return lines.join('\n');
}

}  // namespace

// Three tables cover single constructs, rejected input and the picture group's removal. The last
// test sends a whole document through the same steps by way of ReleaseNotesFrom.
class TestRtfReader : public QObject {
    Q_OBJECT
private slots:
    void fragments_data() {
        QTest::addColumn<QByteArray>("rtf");
        QTest::addColumn<QString>("runs");
        QTest::newRow("plain") << QByteArray("{\\rtf1 Hello}") << "Hello";
        // Three paragraph marks give three paragraphs, the middle one empty. The last mark ends
        // "b" and adds no further paragraph after it.
        QTest::newRow("paragraphs and empty ones") << QByteArray("{\\rtf1 a\\par\\par b\\par}") << "a\n\nb";
        QTest::newRow("line and tab") << QByteArray("{\\rtf1 a\\line b\\tab c}") << "a<br>b<tab>c";
        QTest::newRow("newlines in the source are not text") << QByteArray("{\\rtf1 a\r\nb}") << "ab";
        QTest::newRow("bold on and off") << QByteArray("{\\rtf1 a\\b b\\b0 c}") << "ab[b]c";
        // A group starts with the format around it and gives it back at its end: c adds bold to
        // italic and underline, d loses it again, and e is still inside the outer group.
        QTest::newRow("group ends the format") << QByteArray("{\\rtf1 a{\\i\\ul b{\\b c}d}e}") << "ab[iu]c[biu]d[iu]e";
        QTest::newRow("size") << QByteArray("{\\rtf1\\fs36 big\\fs20 small}") << "big[s36]small[s20]";
        QTest::newRow("plain resets") << QByteArray("{\\rtf1\\b\\i x\\plain y}") << "x[bi]y";
        // The table's first entry is empty and stands for no colour, so \cf1 is the red one. Index
        // 9 lies beyond the table and gives no colour either.
        QTest::newRow("colour table") << QByteArray(
                                             "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
                                             "\\cf1 r\\cf2 b\\cf0 d\\cf9 x}")
                                      << "r[#ff0000]b[#0000ff]dx";
        QTest::newRow("escaped braces and backslash") << QByteArray("{\\rtf1 \\{a\\}\\\\}") << "{a}\\";
        // The hex bytes follow the Windows-1252 code page: 96 is the en dash and 80 the euro sign.
        // Plain Latin-1 would give control characters for both.
        QTest::newRow("ansi bytes") << QByteArray("{\\rtf1 caf\\'e9 \\'96 \\'80}") << QString::fromUtf8("café – €");
        QTest::newRow("unicode with its fallback")
            << QByteArray("{\\rtf1 \\u8776?x \\uc2\\u-3913??y}") << QString::fromUtf8("≈x ") + QChar(0xF0B7) + "y";
        // The hex escape counts as a single fallback character, not as four. Otherwise the é would
        // appear twice or the "!" would be lost.
        QTest::newRow("unicode fallback as a hex byte")
            << QByteArray("{\\rtf1 \\u233\\'e9!}") << QString::fromUtf8("é!");
        // The two numbers are 0xD83D and 0xDE00 as unsigned values. Together they form one
        // character, U+1F600, so the halves must end up next to each other.
        QTest::newRow("surrogate pair") << QByteArray("{\\rtf1 \\u-10179?\\u-8704?}") << QString::fromUtf8("😀");
        // The first blank belongs to the control word and the second is text, so exactly one may
        // be dropped.
        QTest::newRow("control word ends at one blank") << QByteArray("{\\rtf1\\b  x}") << " x[b]";
        QTest::newRow("font table and info skipped")
            << QByteArray("{\\rtf1{\\fonttbl{\\f0 Helvetica;}}{\\info{\\title T}}\\f0 text}") << "text";
        QTest::newRow("ignorable destination skipped") << QByteArray("{\\rtf1 a{\\*\\unknown hidden{b}}c}") << "ac";
        QTest::newRow("picture skipped") << QByteArray("{\\rtf1 a{\\pict\\pngblip 89504e47}b}") << "ab";
        // The field's instruction is an ignorable destination and disappears with its address,
        // while the result group is read as ordinary text.
        QTest::newRow("field shows its result")
            << QByteArray("{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}}}") << "link";
        QTest::newRow("unknown words passed over") << QByteArray("{\\rtf1\\pard\\qc\\sa120 x}") << "x";
        // Input that ends inside a group is accepted, and the text read so far is kept with its
        // format.
        QTest::newRow("group left open") << QByteArray("{\\rtf1 a{\\b b") << "ab[b]";
        QTest::newRow("text after the end ignored") << QByteArray("{\\rtf1 a}b") << "a";
        QTest::newRow("special characters")
            << QByteArray("{\\rtf1\\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote\\~}")
            << QString::fromUtf8("—–•‘’“”\u00a0");
    }
    void fragments() {
        QFETCH(QByteArray, rtf);
        QFETCH(QString, runs);
        const auto d = rtf::Read(rtf.toStdString());
        QVERIFY(d);
        QCOMPARE(Describe(*d), runs);
    }

    void notRtf_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("plain text") << QByteArray("Release notes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("html") << QByteArray("<html>{\\rtf1 x}</html>");
        // An open group alone is no reason to refuse, as the fragment above shows. It is the
        // nesting depth that makes the reader give up here.
        QTest::newRow("too deep") << QByteArray("{\\rtf1 ") + QByteArray(5000, '{');
    }
    void notRtf() {
        QFETCH(QByteArray, text);
        QVERIFY(!rtf::Read(text.toStdString()));
    }

    void deleteTag_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");  // "!" for a failure
        QTest::newRow("no tag: unchanged") << "{\\rtf1 {x}}"
                                           << "{\\rtf1 {x}}";
        // The two braces, everything between them and the one character in
        // front of the outer "{".
        QTest::newRow("picture group") << "ab{{\\NeXTGraphic pic.bmp \\w1}\\'ac}cd"
                                       << "acd";
        // The "}" of {b} is not counted on the way back.
        QTest::newRow("nesting not followed") << "0{a{b}{pic.bmp}}}z"
                                              << "0{}z";
        // Two opening braces are needed in front of the name and only one is there, so the call
        // fails instead of removing part of the text.
        QTest::newRow("one opening brace before") << "x{pic.bmp}}"
                                                  << "!";
        // Both braces are present, but the outer one is the first character and nothing stands in
        // front of it to be removed, which counts as a failure.
        QTest::newRow("first character not counted") << "{{pic.bmp}}"
                                                     << "!";
        QTest::newRow("one closing brace after") << "a{{pic.bmp}"
                                                 << "!";
        // Only the first group goes, together with the blank before it. The blank after it stays,
        // so a single one remains between a and b.
        QTest::newRow("first occurrence") << "a {{pic.bmp}} b {{pic.bmp}}"
                                          << "a b {{pic.bmp}}";
    }
    void deleteTag() {
        QFETCH(QString, text);
        QFETCH(QString, result);
        // Two braces are looked for on each side of the name. In "0{a{b}{pic.bmp}}}z" the second
        // one on the way back is that of {b}, so the cut starts at the a and ends after the second
        // closing brace, leaving "0{}z".
        const auto r = DeleteRTFTag(text.toStdString(), "pic.bmp", 2);
        QCOMPARE(r ? QString::fromStdString(*r) : QString("!"), result);
    }

    void wholeDocument() {
        const QByteArray text = Fixture("release_notes.rtf").toLatin1();
        QVERIFY(!text.isEmpty());
        HttpResponse r;
        r.outcome = HttpResponse::Outcome::Ok;
        // The response is filled by hand, so the notes can be tested without a server.
        r.body = text;
        const auto d = ReleaseNotesFrom(r);
        QVERIFY(d);
        const QString plain = d->PlainText();
        // Each of these would be a leftover: the picture's file name, the name from the font
        // table, and the character of the \'ac byte that follows the picture inside its group.
        QVERIFY2(!plain.contains("tarvik450") && !plain.contains("Helvetica") && !plain.contains(QChar(0xAC)),
                 qPrintable(plain));
        // The leading newline means that the first paragraph is empty, which is why the title is
        // looked up as paragraph 1 below.
        QVERIFY(plain.startsWith(QString::fromUtf8("\nTOV Device Interface – Release Notes\n")));
        QVERIFY(
            plain.contains(QString::fromUtf8("•\tThe update checker tells a newer library from a newer application.")));
        QVERIFY(plain.contains(QString::fromUtf8("Distances read ≈\u00a01\u00a0cm closer")));
        QVERIFY(plain.contains(QString::fromUtf8("removed.\u2028The next lens")));
        // The title: bold, 18 pt, the table's third colour.
        const rtf::Run& title = d->paragraphs.at(1).runs.at(0);
        QVERIFY(title.format.bold);
        QCOMPARE(title.format.halfPoints, 36);
        QCOMPARE(title.format.color, std::optional<std::uint32_t>(0x004080));
        QVERIFY(Describe(*d).contains("Fixed:[#bf0000]"));
        QVERIFY(Describe(*d).contains("Known issue:[u]"));

        // Failures end in the error text: an empty body, a picture group
        // without its braces, a text that is not RTF.
        r.body.clear();
        QVERIFY(!ReleaseNotesFrom(r));
        // One closing brace is missing after the name, so removing the picture group fails. The
        // reader alone would accept the group left open.
        r.body = "{\\rtf1 {tarvik450.bmp}";
        QVERIFY(!ReleaseNotesFrom(r));
        r.body = "not rich text";
        QVERIFY(!ReleaseNotesFrom(r));
        r.body = text;
        // The good body is put back first, so the outcome is the only reason left for this
        // failure.
        r.outcome = HttpResponse::Outcome::HttpError;
        QVERIFY(!ReleaseNotesFrom(r));
    }
};

QTEST_GUILESS_MAIN(TestRtfReader)
#include "test_rtfreader.moc"
