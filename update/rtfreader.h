#pragma once
// A small reader of rich text (RTF) for the release notes: the text with its
// paragraphs, line breaks and tabs, and per run bold, italic, underline, size
// and colour. Groups nest the character formatting; the font and style
// tables, the document information, pictures, fields' instructions and
// every "\*" destination are skipped. Qt Core only: the window turns the
// result into a QTextDocument.
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtf {

struct CharFormat {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int halfPoints = 24;  // \fs: font size in half points (12 pt)
    // 0xRRGGBB from the colour table; none: the default text colour.
    std::optional<std::uint32_t> color;

    bool operator==(const CharFormat&) const = default;
};

struct Run {
    QString text;  // a line break (\line) is U+2028, a tab '\t'
    CharFormat format;
};

struct Paragraph {
    std::vector<Run> runs;
    QString Text() const;
};

struct Document {
    std::vector<Paragraph> paragraphs;
    // The whole text, paragraphs joined with '\n' (for tests and the log).
    QString PlainText() const;
};

// None when the text is not RTF: it must begin with "{\rtf" (after blanks).
// Everything else is read as far as it makes sense: an unknown control word
// is passed over, a group left open at the end is closed.
std::optional<Document> Read(std::string_view text);

}  // namespace rtf

// Removes the brace group around the first occurrence of `tag`: back from the
// tag to the `depth`-th "{" (the text's first character is never looked at),
// forward to the `depth`-th "}", and the removed part starts one character
// before that "{". Braces are counted as met, without regard to nesting. The
// text unchanged when it does not hold the tag; none when either brace is
// not found.
std::optional<std::string> DeleteRTFTag(std::string_view text, std::string_view tag, int depth);
