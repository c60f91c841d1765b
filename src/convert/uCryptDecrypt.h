// The credential cipher: a byte shift under a repeating key, and the stored form
// (hexadecimal byte pairs joined by "-") that wraps it.
//
// The stored form hides a text from a casual look; it is an obfuscation, not encryption.
#pragma once

#include "convert/uStringConverter.h"

#include <memory>
#include <string>

// The key used when no other is configured.
inline constexpr const char* DefaultCryptKey = "B05D2E9A4C71F6038ED5A2B9176C0E4F";

// Shifts each byte by the matching byte of Key (repeated as needed), plus one, modulo 256.
// The key's characters are its bytes. Units are single characters; no separator.
class TCryptography : public TBasisConverter {
public:
    void Convert() override;
    void Deconvert() override;

    std::string Key; // extended in place to the length of Input by each operation

protected:
    void CheckInput() override {}
    std::string ConvertChar(unsigned char Byte) override;
    int32_t DeconvertUnit(const std::string& Unit) override;

private:
    void ExtendKey();
};

// Produces and reads the stored form of a credential under one key.
class TCryptDecrypt {
public:
    explicit TCryptDecrypt(std::string Key = DefaultCryptKey);
    virtual ~TCryptDecrypt() = default;
    TCryptDecrypt(const TCryptDecrypt&) = delete;
    TCryptDecrypt& operator=(const TCryptDecrypt&) = delete;

    // Plain text to stored form; "" gives "".
    virtual std::string Crypt(const std::string& Text);
    // Stored form to plain text; "" gives "". Fails with Exception on a text that is not a
    // stored form.
    virtual std::string Decrypt(const std::string& Text);

    const std::string& CryptKey() const { return key; }

    // Declared in this order so that Cryptography is destroyed first.
    std::unique_ptr<THexStringConverter> HexConverter;
    std::unique_ptr<TCryptography> Cryptography;

private:
    std::string key;
};
