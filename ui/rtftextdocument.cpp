#include "ui/rtftextdocument.h"

#include <QColor>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

void FillTextDocument(QTextDocument& document, const rtf::Document& notes) {
    document.clear();
    QTextCursor cursor(&document);
    bool first = true;
    for (const rtf::Paragraph& paragraph : notes.paragraphs) {
        if (!first) cursor.insertBlock();
        first = false;
        for (const rtf::Run& run : paragraph.runs) {
            QTextCharFormat f;
            f.setFontWeight(run.format.bold ? QFont::Bold : QFont::Normal);
            f.setFontItalic(run.format.italic);
            f.setFontUnderline(run.format.underline);
            f.setFontPointSize(run.format.halfPoints / 2.0);
            if (run.format.color) f.setForeground(QColor(QRgb(*run.format.color)));
            cursor.insertText(run.text, f);
        }
    }
}
