/*
 * Enciphers text in 8-byte blocks, moving the key on after each one. InitEncryptKey has to come
 * before GetEncryptedString, which leaves key and generator advanced, so a second text would carry
 * on from there. EncipherLensData therefore takes a new cipher for each call.
 */
#include "report/reportcipher.h"

#include <QByteArray>

#include <climits>
#include <string>

#include "base/numbers.h"
#include "device/protocol.h"

namespace report {

namespace {

std::uint32_t LoadLe(const std::uint8_t* p) {
    // Each byte is widened before its shift, so a high top byte cannot overflow a signed int, and
    // the result does not depend on the machine's byte order.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void StoreLe(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

}  // namespace

void XTEA_E(std::uint8_t block[8], const std::uint8_t key[16], unsigned cycles) {
    const std::uint32_t words[4] = {LoadLe(key), LoadLe(key + 4), LoadLe(key + 8), LoadLe(key + 12)};
    TovProtocol::XteaEncipher(block, words, cycles);
}

std::uint32_t SeedFromSerialNumber(const QString& serialNumber) {
    const std::optional<long long> v = ParseDecimal(serialNumber.trimmed().toStdString(), DecimalSign::Allowed);
    if (!v || *v < INT_MIN || *v > INT_MAX) return TovProtocol::kFallbackSeed;
    // Negative numbers keep their bit pattern: "-1" gives 0xFFFFFFFF.
    return std::uint32_t(std::int32_t(*v));
}

void ReportCipher::InitEncryptKey(std::uint32_t seed) {
    StoreLe(m_key, seed ^ TovProtocol::kKeyWord0Mix);
    StoreLe(m_key + 4, TovProtocol::kKeyWord1);
    StoreLe(m_key + 8, TovProtocol::kKeyWord2);
    StoreLe(m_key + 12, TovProtocol::kKeyWord3);
    m_randSeed = seed * TovProtocol::kSeedMultiplier;
}

void ReportCipher::ShiftKeyBlock() {
    for (int i = 0; i < 15; ++i) m_key[i] = m_key[i + 1];
    // Takes the generator's low byte before the generator steps; the other order would give a
    // different key sequence.
    m_key[15] = std::uint8_t(m_randSeed);
    m_randSeed = (TovProtocol::kShiftAdd - m_randSeed * TovProtocol::kShiftMultiplier) & 0x7FFFFFFFu;
}

QString ReportCipher::GetEncryptedString(const QString& text) {
    QByteArray buffer;
    const qsizetype n = std::min<qsizetype>(text.size(), kMaxPlainBytes);
    buffer.reserve(n + 8);
    // Ten characters get six line feeds and come out as 32 hex digits; empty text stays empty.
    for (qsizetype i = 0; i < n; ++i) buffer.append(char(text.at(i).unicode() & 0xFF));
    while (buffer.size() % 8 != 0) buffer.append('\n');
    auto* bytes = reinterpret_cast<std::uint8_t*>(buffer.data());
    for (qsizetype at = 0; at < buffer.size(); at += 8) {
        XTEA_E(bytes + at, m_key, 32);
        ShiftKeyBlock();
    }
    return QString::fromLatin1(buffer.toHex().toUpper());
}

QString EncipherLensData(const QString& plainText, const QString& serialNumber) {
    ReportCipher cipher;
    cipher.InitEncryptKey(SeedFromSerialNumber(serialNumber));
    return cipher.GetEncryptedString(plainText);
}

}  // namespace report
