// The converter frame and the hexadecimal converter.
#include "convert/uStringConverter.h"

#include "convert/IntegerParser.h"
#include "convert/uStringConverterConstant.h"
#include "errors/Exception.h"

void TBasisConverter::Convert() {
    Output.clear();
    if (Input.empty())
        throw Exception(SInputEmpty);
    if (Separator.size() > 1)
        throw Exception(SSeparatorTooLong);
    try {
        std::string result;
        for (std::size_t p = 1; p <= Input.size(); ++p) {
            Position = static_cast<int32_t>(p);
            result += ConvertChar(static_cast<unsigned char>(Input[p - 1]));
            result += Separator;
        }
        if (!Separator.empty())
            result.pop_back(); // the separator after the last unit
        Output = std::move(result);
    } catch (const Exception& e) {
        Output.clear();
        throw Exception(SConvertFailed + e.Message);
    }
}

void TBasisConverter::Deconvert() {
    Output.clear();
    Position = 1;
    if (Input.empty())
        throw Exception(SInputEmpty);
    const std::size_t length = Input.size();
    // A unit has at least one character; anything else cannot describe any input.
    if (UnitLength < 1)
        throw Exception(SWrongLength);
    const auto w = static_cast<std::size_t>(UnitLength);

    // Separators stand at the 1-based places w+1, 2(w+1), ... before the last character.
    if (!Separator.empty()) {
        for (std::size_t q = w + 1; q < length; q += w + 1) {
            if (Separator.size() != 1 || Input[q - 1] != Separator[0])
                throw Exception(SNoSeparator);
        }
    }

    // n units make n*w + n - 1 characters with a separator, n*w without.
    const bool lengthOk = Separator.empty() ? length % w == 0 : length % (w + 1) == w;
    if (!lengthOk)
        throw Exception(SWrongLength);

    CheckInput();

    // Drop the separators (the places checked above), then read unit by unit. Input keeps
    // what was not consumed yet, so after a failure it holds the units not yet read.
    std::string units;
    if (Separator.empty()) {
        units = std::move(Input);
    } else {
        units.reserve(length);
        for (std::size_t p = 1; p <= length; ++p) {
            if (p % (w + 1) != 0 || p >= length)
                units += Input[p - 1];
        }
    }
    Input.clear();

    std::string result;
    result.reserve(units.size() / w);
    std::size_t cursor = 0;
    try {
        while (cursor < units.size()) {
            const std::string unit = units.substr(cursor, w);
            cursor += w;
            const int32_t value = DeconvertUnit(unit);
            result += static_cast<char>(static_cast<unsigned char>(value & 0xFF));
            ++Position;
        }
    } catch (const Exception& e) {
        Input = units.substr(cursor);
        Output.clear();
        throw Exception(SDeconvertFailed + e.Message);
    } catch (...) {
        Input = units.substr(cursor);
        throw;
    }
    Output = std::move(result);
}

void THexStringConverter::Deconvert() {
    UnitLength = 2;
    TBasisConverter::Deconvert();
}

void THexStringConverter::CheckInput() {
    for (char c : Input) {
        const bool digit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        const bool separator = !Separator.empty() && c == Separator[0];
        if (!digit && !separator)
            throw Exception(SNotHex);
    }
}

std::string THexStringConverter::ConvertChar(unsigned char Byte) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string{digits[Byte >> 4], digits[Byte & 0x0F]};
}

int32_t THexStringConverter::DeconvertUnit(const std::string& Unit) {
    return ParseInteger("x" + Unit);
}
