#pragma once
// The release notes' rich text as a QTextDocument: one block per paragraph,
// one character format per run.
#include "update/rtfreader.h"

class QTextDocument;

void FillTextDocument(QTextDocument& document, const rtf::Document& notes);
