// The settings file as a user, another program or a damaged disk may leave
// it: the reader may not crash, its lines cover the file, a write that
// changes nothing gives the file back byte for byte, and a value the program
// writes into any file reads back as written.
#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

#include "app/settingsini.h"

namespace {

void Require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Prefs;
    FuzzedDataProvider in(data, size);
    const QString key = QString::fromUtf8(in.ConsumeRandomLengthString(16));
    const QString value = QString::fromUtf8(in.ConsumeRandomLengthString(64));
    const std::string rest = in.ConsumeRemainingBytesAsString();
    const QByteArray file(rest.data(), qsizetype(rest.size()));

    const std::vector<IniLine> lines = ScanSettingsIni(file);
    qsizetype at = file.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    for (const IniLine& line : lines) {
        Require(line.begin == at && line.end > line.begin);
        at = line.end;
    }
    Require(at == file.size());
    (void)ParseSettingsIni(file);
    Require(MergeIntoSettingsIni(file, {}) == file);

    if (!key.isEmpty()) {
        const QString fullKey = QStringLiteral("Settings/") + key;
        const QByteArray written = MergeIntoSettingsIni(file, {{fullKey, value}});
        const IniEntries read = ParseSettingsIni(written);
        Require(read.contains(fullKey) && read.value(fullKey) == value);
        Require(UnescapeIniKey(QString::fromLatin1(EscapeIniKey(key))) == key);
    }
    return 0;
}
