// The credential cipher and its stored form.
#include "convert/uCryptDecrypt.h"

#include "convert/uStringConverterConstant.h"
#include "errors/Exception.h"

void TCryptography::ExtendKey() {
    if (Key.empty())
        throw Exception(SKeyEmpty);
    // The key repeated from its first character, cut at the length of Input.
    for (std::size_t i = 0; Key.size() < Input.size(); ++i)
        Key.push_back(Key[i]);
}

void TCryptography::Convert() {
    UnitLength = 1;
    ExtendKey();
    TBasisConverter::Convert();
}

void TCryptography::Deconvert() {
    ExtendKey();
    UnitLength = 1;
    TBasisConverter::Deconvert();
}

std::string TCryptography::ConvertChar(unsigned char Byte) {
    const auto k = static_cast<unsigned char>(Key.at(static_cast<std::size_t>(Position) - 1));
    return std::string(1, static_cast<char>((Byte + k + 1) & 0xFF));
}

int32_t TCryptography::DeconvertUnit(const std::string& Unit) {
    const auto c = static_cast<unsigned char>(Unit.at(0));
    const auto k = static_cast<unsigned char>(Key.at(static_cast<std::size_t>(Position) - 1));
    const int32_t d = c - k - 1;
    return d > 0 ? d : d + 256;
}

TCryptDecrypt::TCryptDecrypt(std::string Key)
    : HexConverter(std::make_unique<THexStringConverter>()),
      Cryptography(std::make_unique<TCryptography>()), key(std::move(Key)) {
    HexConverter->Separator = std::string(1, '-'); // assigning a literal here trips a false -Wrestrict in GCC 12
}

std::string TCryptDecrypt::Crypt(const std::string& Text) {
    if (Text.empty())
        return {};
    Cryptography->Key = key;
    Cryptography->Input = Text;
    try {
        Cryptography->Convert();
        HexConverter->Input = Cryptography->Output;
        HexConverter->Convert();
    } catch (const Exception& e) {
        throw Exception(e.Message);
    }
    return HexConverter->Output;
}

std::string TCryptDecrypt::Decrypt(const std::string& Text) {
    if (Text.empty())
        return {};
    HexConverter->Input = Text;
    Cryptography->Key = key;
    try {
        HexConverter->Deconvert();
        Cryptography->Input = HexConverter->Output;
        Cryptography->Deconvert();
    } catch (const Exception& e) {
        throw Exception(e.Message);
    }
    return Cryptography->Output;
}
