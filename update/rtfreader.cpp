/*
 * Reads RTF into paragraphs of formatted runs in one pass over the bytes. Reader keeps a stack
 * with one state per open brace group: an opening brace copies the state on top, control words
 * change that copy, and the closing brace brings the outer state back. Characters from plain
 * bytes, escapes and control words go through Text, which drops them, files them into the colour
 * table or adds them to the current paragraph. DeleteRTFTag works on the raw text, before it is
 * read.
 */
#include "update/rtfreader.h"

#include <QStringList>

#include <array>
#include <cctype>
#include <unordered_set>

namespace rtf {

namespace {

// Bytes 0x80 to 0x9F of the Windows ANSI code page, the one RTF files use
// unless they say otherwise (the rest of it is Latin-1).
constexpr std::array<char16_t, 32> kCp1252High = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                                  0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

QChar FromAnsi(unsigned char byte) {
    if (byte >= 0x80 && byte < 0xA0) return QChar(kCp1252High[byte - 0x80]);
    return QChar(byte);
}

// Destinations whose text is not part of the document.
bool IsSkippedDestination(std::string_view word) {
    // Built on the first call and kept; the keys point at string literals, so the views stay
    // valid. A field's instruction is hidden by \fldinst, while its result comes under a word not
    // listed here and is read as ordinary text.
    static const std::unordered_set<std::string_view> skipped = {"fonttbl",
                                                                 "stylesheet",
                                                                 "info",
                                                                 "pict",
                                                                 "object",
                                                                 "header",
                                                                 "headerl",
                                                                 "headerr",
                                                                 "headerf",
                                                                 "footer",
                                                                 "footerl",
                                                                 "footerr",
                                                                 "footerf",
                                                                 "footnote",
                                                                 "fldinst",
                                                                 "listtable",
                                                                 "listoverridetable",
                                                                 "revtbl",
                                                                 "rsidtbl",
                                                                 "generator",
                                                                 "filetbl",
                                                                 "themedata",
                                                                 "colorschememapping",
                                                                 "latentstyles",
                                                                 "datastore",
                                                                 "xmlnstbl",
                                                                 "nonshppict",
                                                                 "shppict",
                                                                 "bkmkstart",
                                                                 "bkmkend",
                                                                 "NeXTGraphic",
                                                                 "mmathPr",
                                                                 "pgdsctbl",
                                                                 "listtext",
                                                                 "pntext",
                                                                 "pntxta",
                                                                 "pntxtb",
                                                                 "expandedcolortbl",
                                                                 "author",
                                                                 "operator",
                                                                 "title",
                                                                 "comment"};
    return skipped.count(word) > 0;
}

// Deeper than this is no document a person wrote.
constexpr std::size_t kMaxDepth = 1000;

struct GroupState {
    CharFormat format;
    bool skip = false;        // the group's text is not shown
    bool colorTable = false;  // the group is the colour table
    int unicodeSkip = 1;      // \ucN: characters that stand in for each \u
};

class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    std::optional<Document> Run() {
        std::size_t i = 0;
        while (i < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[i]))) ++i;
        if (m_text.substr(i, 5) != "{\\rtf") return std::nullopt;
        m_pos = i;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c == '{') {
                ++m_pos;
                // With 1000 groups open, one more brace refuses the whole document, which bounds
                // the stack for any input.
                if (m_stack.size() >= kMaxDepth) return std::nullopt;
                m_stack.push_back(m_stack.empty() ? GroupState{} : m_stack.back());
                m_stack.back().colorTable = false;
                m_pendingSkip = 0;
            } else if (c == '}') {
                ++m_pos;
                m_pendingSkip = 0;
                if (m_stack.empty()) continue;
                m_stack.pop_back();
                // The outermost group ends the document.
                if (m_stack.empty()) break;
            } else if (c == '\\') {
                ControlWord();
            } else if (c == '\r' || c == '\n') {
                // Raw line ends only wrap the file; paragraphs come from \par or an escaped line
                // end.
                ++m_pos;
            } else {
                ++m_pos;
                Text(FromAnsi(static_cast<unsigned char>(c)), c == ';');
            }
        }
        // Text after the last \par still makes a paragraph; with no text left, no empty one is
        // added.
        EndParagraph(false);
        return m_doc;
    }

private:
    // The reference is valid until the stack is next pushed or popped. Word keeps it across its
    // calls of Text, which push nothing because the stack is filled by then.
    GroupState& State() {
        if (m_stack.empty()) m_stack.push_back(GroupState{});
        return m_stack.back();
    }

    // Reads the word, its optional signed number and one closing blank, then hands them to Word:
    // "\fs28 Notes" gives "fs" with 28, and the text goes on at "N".
    void ControlWord() {
        ++m_pos;  // the backslash
        if (m_pos >= m_text.size()) return;
        const char c = m_text[m_pos];
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++m_pos;
            ControlSymbol(c);
            return;
        }
        const std::size_t start = m_pos;
        while (m_pos < m_text.size() && std::isalpha(static_cast<unsigned char>(m_text[m_pos])) && m_pos - start < 32)
            ++m_pos;
        const std::string_view word = m_text.substr(start, m_pos - start);
        bool hasParam = false;
        bool negative = false;
        long long param = 0;
        if (m_pos < m_text.size() && m_text[m_pos] == '-') {
            negative = true;
            ++m_pos;
        }
        int digits = 0;
        while (m_pos < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_pos]))) {
            // Digits past the tenth are read but not counted, which keeps the sum within long
            // long: twelve nines give 9999999999, clamped to 2147483647 below.
            if (digits < 10) param = param * 10 + (m_text[m_pos] - '0');
            ++digits;
            ++m_pos;
            hasParam = true;
        }
        if (negative) param = -param;
        // One blank ends a control word and belongs to it.
        if (m_pos < m_text.size() && m_text[m_pos] == ' ') ++m_pos;
        Word(word, hasParam,
             static_cast<int>(param < -2147483647LL ? -2147483647LL : (param > 2147483647LL ? 2147483647LL : param)));
    }

    void ControlSymbol(char c) {
        switch (c) {
            case '\\':
            case '{':
            case '}':
                Text(QChar(c), false);
                return;
            case '\'': {
                // \'hh: one byte of the code page, two hexadecimal digits.
                int value = 0;
                int n = 0;
                while (n < 2 && m_pos < m_text.size() && std::isxdigit(static_cast<unsigned char>(m_text[m_pos]))) {
                    const char h = static_cast<char>(std::tolower(static_cast<unsigned char>(m_text[m_pos])));
                    // The digit is lower case by now, so \'93 gives 9 * 16 + 3 = 147, or 0x93,
                    // which FromAnsi finds at index 19 of its table.
                    value = value * 16 + (h <= '9' ? h - '0' : h - 'a' + 10);
                    ++n;
                    ++m_pos;
                }
                if (n > 0) Text(FromAnsi(static_cast<unsigned char>(value)), false);
                return;
            }
            case '~':
                Text(QChar(0x00A0), false);
                return;
            case '_':
                Text(QChar(0x2011), false);
                return;
            case '-':
                return;  // an optional hyphen
            case '*':
                State().skip = true;
                return;
            case '\r':
            case '\n':
                // A backslash before a line end counts as \par. Of a CR LF pair the CR comes here
                // and the LF is then passed over by Run, so the pair makes one paragraph end.
                Word("par", false, 0);
                return;
            case '\t':
                Word("tab", false, 0);
                return;
            default:
                return;
        }
    }

    void Word(std::string_view word, bool hasParam, int param) {
        GroupState& s = State();
        // A bare \b or \b1 turns the attribute on, \b0 turns it off.
        const bool on = !hasParam || param != 0;
        if (word == "par" || word == "sect") {
            // EndParagraph does not look at skip as Text does, so a \par in a hidden group has to
            // be stopped here.
            if (!s.skip) EndParagraph(true);
        } else if (word == "line") {
            Text(QChar(0x2028), false);
        } else if (word == "tab") {
            Text(QChar('\t'), false);
        } else if (word == "b") {
            s.format.bold = on;
        } else if (word == "i") {
            s.format.italic = on;
        } else if (word == "ul") {
            s.format.underline = on;
        } else if (word == "ulnone") {
            s.format.underline = false;
        } else if (word == "fs") {
            // A size outside 1 to 3276 leaves the previous one in force; \fs28 is 14 pt.
            if (hasParam && param > 0 && param <= 3276) s.format.halfPoints = param;
        } else if (word == "cf") {
            const int index = hasParam ? param : 0;
            // Entry 0 and numbers beyond the table mean the default colour. The colour is copied
            // into the format, so a later table does not change text already read.
            if (index > 0 && static_cast<std::size_t>(index) < m_colors.size())
                s.format.color = m_colors[static_cast<std::size_t>(index)];
            else
                s.format.color.reset();
        } else if (word == "plain") {
            s.format = CharFormat{};
        } else if (word == "u") {
            if (!hasParam) return;
            const int unit = param < 0 ? param + 65536 : param;
            if (unit >= 0 && unit <= 0xFFFF) Text(QChar(static_cast<char16_t>(unit)), false);
            m_pendingSkip = s.unicodeSkip;
        } else if (word == "uc") {
            if (hasParam && param >= 0 && param <= 10) s.unicodeSkip = param;
        } else if (word == "colortbl") {
            // The group is both hidden and the colour table. A second table replaces the first.
            s.skip = true;
            s.colorTable = true;
            m_colors.clear();
            m_color = {};
        } else if (s.colorTable && (word == "red" || word == "green" || word == "blue")) {
            // Clamping keeps each part within eight bits, so \red300 becomes 255 and does not
            // spill over when Text packs the three.
            const std::uint32_t v = static_cast<std::uint32_t>(param < 0 ? 0 : (param > 255 ? 255 : param));
            if (word == "red") m_color.r = v;
            if (word == "green") m_color.g = v;
            if (word == "blue") m_color.b = v;
            // Tells black, given as \red0\green0\blue0, from an entry without numbers, which means
            // the default colour.
            m_color.set = true;
        } else if (IsSkippedDestination(word)) {
            s.skip = true;
        } else if (word == "emdash") {
            Text(QChar(0x2014), false);
        } else if (word == "endash") {
            Text(QChar(0x2013), false);
        } else if (word == "bullet") {
            Text(QChar(0x2022), false);
        } else if (word == "lquote") {
            Text(QChar(0x2018), false);
        } else if (word == "rquote") {
            Text(QChar(0x2019), false);
        } else if (word == "ldblquote") {
            Text(QChar(0x201C), false);
        } else if (word == "rdblquote") {
            Text(QChar(0x201D), false);
        }
        // Anything else (paragraph layout, fonts, the document's set-up) does
        // not change what the notes show.
    }

    void Text(QChar ch, bool semicolon) {
        GroupState& s = State();
        if (m_pendingSkip > 0) {
            // The stand-in for a \u character just read.
            --m_pendingSkip;
            return;
        }
        // Tested before skip, which is set for this group too. In
        // "{\colortbl;\red255\green0\blue0;}" the first semicolon files an empty entry 0 and the
        // second files 0xFF0000 as entry 1, the one \cf1 picks.
        if (s.colorTable) {
            if (semicolon) {
                m_colors.push_back(m_color.set
                                       ? std::optional<std::uint32_t>((m_color.r << 16) | (m_color.g << 8) | m_color.b)
                                       : std::nullopt);
                m_color = {};
            }
            return;
        }
        if (s.skip) return;
        // A run begins when a character arrives in another format, so "\b\b0" with no text between
        // leaves no empty run.
        if (m_paragraph.runs.empty() || !(m_paragraph.runs.back().format == s.format))
            m_paragraph.runs.push_back(rtf::Run{QString(), s.format});
        m_paragraph.runs.back().text += ch;
    }

    void EndParagraph(bool always) {
        // \par passes true, so a second \par in a row gives an empty paragraph instead of being
        // lost.
        if (always || !m_paragraph.runs.empty()) m_doc.paragraphs.push_back(std::move(m_paragraph));
        m_paragraph = Paragraph{};
    }

    struct PendingColor {
        std::uint32_t r = 0, g = 0, b = 0;
        bool set = false;
    };

    std::string_view m_text;
    std::size_t m_pos = 0;
    std::vector<GroupState> m_stack;
    int m_pendingSkip = 0;
    // Kept for the whole document, not per group, since the table's group is closed before its
    // colours are used.
    std::vector<std::optional<std::uint32_t>> m_colors;
    PendingColor m_color;
    Paragraph m_paragraph;
    Document m_doc;
};

}  // namespace

QString Paragraph::Text() const {
    QString t;
    for (const rtf::Run& r : runs) t += r.text;
    return t;
}

QString Document::PlainText() const {
    QStringList lines;
    for (const Paragraph& p : paragraphs) lines << p.Text();
    return lines.join(QLatin1Char('\n'));
}

std::optional<Document> Read(std::string_view text) { return Reader(text).Run(); }

}  // namespace rtf

std::optional<std::string> DeleteRTFTag(std::string_view text, std::string_view tag, int depth) {
    const std::size_t p = text.find(tag);
    if (p == std::string_view::npos) return std::string(text);
    if (depth < 1) return std::nullopt;
    // Back to the depth-th "{"; position 0 is never looked at.
    std::size_t open = std::string_view::npos;
    int found = 0;
    // Stopping above 0 also keeps open - 1 below from wrapping round. A tag at the very start
    // therefore gives none.
    for (std::size_t i = p; i > 0; --i) {
        if (text[i] == '{' && ++found == depth) {
            open = i;
            break;
        }
    }
    if (open == std::string_view::npos) return std::nullopt;
    std::size_t close = std::string_view::npos;
    found = 0;
    for (std::size_t i = p; i < text.size(); ++i) {
        if (text[i] == '}' && ++found == depth) {
            close = i;
            break;
        }
    }
    if (close == std::string_view::npos) return std::nullopt;
    // The character before the brace goes as well: with depth 2 and the tag "pic", "{a {b{pic}}c}"
    // becomes "{ac}", having lost the blank.
    return std::string(text.substr(0, open - 1)) + std::string(text.substr(close + 1));
}
