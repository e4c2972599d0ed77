/*
 * Tells whether the environment asks for the stall bound, and takes the reported lateness out of a
 * program's stderr text.
 */
#include "tests/support/stallprobe.h"

#include <QRegularExpression>
#include <QtGlobal>

namespace stallprobe {

bool BoundAsserted() {
    const QByteArray v = qgetenv("TOV_ASSERT_STALL_BOUND");
    return !v.isEmpty() && v != "0";
}

std::optional<double> WorstMsIn(const QString& programStderr) {
    static const QRegularExpression line(QStringLiteral("^stall probe: worst lateness (\\d+(?:\\.\\d+)?) ms"),
                                         QRegularExpression::MultilineOption);
    // The first matching line counts: "stall probe: worst lateness 12.5 ms" gives 12.5.
    const QRegularExpressionMatch m = line.match(programStderr);
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1).toDouble();
}

}  // namespace stallprobe
