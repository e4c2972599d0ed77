#pragma once
// The cipher of a report's lens data: XTEA under a 16-byte key that starts
// from the adapter's serial number and is renewed after every block, so the
// maker's side, knowing the serial number from the report's clear text, can
// read the data and nobody else can casually alter it. The constants are the
// ones the adapter's firmware and the maker's deciphering side share
// (device/protocol.h).
#include <QString>

#include <cstdint>

namespace report {

// One 8-byte block enciphered in place with XTEA: bytes 0..3 and 4..7 are the
// two words, each least significant byte first; `key` holds the four key
// words the same way. 32 cycles is the standard cipher.
void XTEA_E(std::uint8_t block[8], const std::uint8_t key[16], unsigned cycles);

// The largest number of plain characters enciphered; the rest is dropped.
inline constexpr int kMaxPlainBytes = 8000;

// The seed of a report's key: the serial number box text read as a signed
// decimal 32-bit integer (blanks around it allowed), its bits taken as
// unsigned; the fixed fallback seed for any other text.
std::uint32_t SeedFromSerialNumber(const QString& serialNumber);

class ReportCipher {
public:
    // Key word 0 = seed ^ a fixed word, words 1..3 fixed; the generator
    // starts at seed * a small multiplier.
    void InitEncryptKey(std::uint32_t seed);
    // The key's bytes move one place toward the start, the generator's low
    // byte comes in at the end, and the generator steps.
    void ShiftKeyBlock();
    // The text's characters, each as the low 8 bits of its UTF-16 code, at
    // most kMaxPlainBytes of them, padded with line feeds to whole blocks,
    // enciphered block by block with a key shift after each, as upper-case
    // hexadecimal without separators.
    QString GetEncryptedString(const QString& text);

    const std::uint8_t* Key() const { return m_key; }
    std::uint32_t RandSeed() const { return m_randSeed; }

private:
    std::uint8_t m_key[16] = {};
    std::uint32_t m_randSeed = 0;
};

// The lens data as it is sent: the cipher freshly keyed from the serial
// number, then the text enciphered.
QString EncipherLensData(const QString& plainText, const QString& serialNumber);

}  // namespace report
