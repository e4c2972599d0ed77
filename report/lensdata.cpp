#include "report/lensdata.h"

#include "base/numbers.h"
#include "device/answerwait.h"
#include "device/commandchannel.h"
#include "device/commands.h"
#include "device/protocol.h"
#include "report/reportbody.h"
#include "report/reportcipher.h"

namespace report {

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// The adapter learns the focus range by driving the lens end to end.
constexpr int kLearnTimeoutMs = 8000;
constexpr int kAnswerTimeoutMs = 1000;

// An error answer ("ERR10") is no number, though its last digits would read
// as one: it must not pass for a challenge or, worse, a lens ID.
std::optional<std::uint64_t> HexAfterPrefix(const std::string& answer) {
    if (answer.size() <= 4 || commands::IsErrorAnswer(answer)) return std::nullopt;
    return ParseHex(std::string_view(answer).substr(4));
}

QString Hex4(std::uint64_t v) { return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper(); }

}  // namespace

std::uint16_t ChallengeFromAnswer(const std::string& answer) {
    return std::uint16_t(HexAfterPrefix(answer).value_or(0) & 0xFFFF);
}

std::optional<std::uint32_t> LensIdFromAnswer(const std::string& answer, std::uint16_t challenge) {
    const std::optional<std::uint64_t> v = HexAfterPrefix(answer);
    if (!v || *v > 0xFFFFFFFFull) return std::nullopt;
    const std::uint32_t mask = TovProtocol::ChallengeAlgorithm(TovProtocol::ChallengeAlgorithm(challenge));
    return std::uint32_t(*v) ^ mask;
}

LensDataReading ReadLensData(CommandChannel& channel, LensDataHost& host) {
    // The learn drives the focus end to end, so focus reports come in among
    // the answers: each answer is taken only in its own form, the other
    // lines are logged and left to their subscribers.
    AnswerWaitOptions waits;
    waits.log = [&host](const std::string& text, int level) { host.Log(text, level); };
    const auto ask = [&](const std::string& command, commands::AnswerForm form) {
        return AskForAnswer(channel, command, form, kAnswerTimeoutMs, waits).value_or("");
    };
    LensDataReading r;
    host.HoldOffBackgroundQueries();
    host.ClaimLearnComplete();
    channel.Ask(commands::LearnFocusRangeForReport(), 0);
    if (!channel.WaitFor(std::string(commands::kDone), kLearnTimeoutMs).Answered()) host.ReleaseLearnComplete();
    r.zoomRange = QString::fromStdString(ask(commands::FocalRangeQuery(), commands::AnswerForm::FocalRange));
    r.lensStatus = QString::fromStdString(ask(commands::LensStatusQuery(), commands::AnswerForm::LensStatus));
    const std::uint16_t challenge =
        ChallengeFromAnswer(ask(commands::LensChallengeQuery(), commands::AnswerForm::Challenge));
    r.lensId = LensIdFromAnswer(
        ask(commands::LensChallengeResponse(TovProtocol::ChallengeAlgorithm(challenge)), commands::AnswerForm::LensId),
        challenge);
    r.focusRange = host.ReadFocusRange();
    host.RestartBackgroundQueries();
    return r;
}

long long FocusCounts(const QString& focusRange) {
    const std::string text = focusRange.toStdString();
    const std::optional<long long> fmax = ParseDecimal(commands::GetField("fmax:", text));
    if (!fmax) return 0;
    const std::optional<long long> fmin = ParseDecimal(commands::GetField("fmin:", text));
    return *fmax - fmin.value_or(0);
}

QString LensDataPlainText(const LensDataInput& in) {
    QString t;
    t += Label(QStringLiteral("User Selected Lens")) + in.selectedLens + kCrLf;
    t += Label(QStringLiteral("Focus Counts")) + QString::number(FocusCounts(in.reading.focusRange)) + kCrLf;
    t += Label(QStringLiteral("Raw Focus Range")) + in.reading.focusRange + kCrLf;
    t += Label(QStringLiteral("Zoom Range")) + in.reading.zoomRange + kCrLf;
    t += Label(QStringLiteral("Zoom/Aperture")) + in.reading.lensStatus + kCrLf;
    t += Label(QStringLiteral("Lens ID")) +
         (in.reading.lensId ? Hex4(*in.reading.lensId)
                            : QStringLiteral("There was an error while gathering the lens id")) +
         kCrLf;
    if (in.stops.empty()) return t + QStringLiteral("No Distance Stops Were Collected") + kCrLf;
    t +=
        Label(QStringLiteral("Distance Stop Units")) + (in.metric ? QStringLiteral("m") : QStringLiteral("ft")) + kCrLf;
    t += QStringLiteral("Distance Stops:") + kCrLf;
    for (const ScaleStop& stop : in.stops) {
        if (!stop.labelled) continue;
        t += QStringLiteral("Label:") + (stop.infinity ? QStringLiteral("infinity") : stop.label) +
             QStringLiteral("   Normalized Encoder:") + Hex4(std::uint64_t(std::max(stop.position, 0))) + kCrLf;
    }
    return t;
}

QString LensDataSection(LensPresence presence, const LensDataInput& input, const QString& serialNumber) {
    switch (presence) {
        case LensPresence::NoDevice:
            return QStringLiteral("No device was connected at the time.") + kCrLf;
        case LensPresence::NoLens:
            return QStringLiteral("No lens was connected at the time.") + kCrLf;
        case LensPresence::Connected:
            break;
    }
    return EncipherLensData(LensDataPlainText(input), serialNumber);
}

}  // namespace report
