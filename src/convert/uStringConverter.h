// Reversible converters between byte texts and texts of fixed-width units.
#pragma once

#include <cstdint>
#include <string>

// The frame of every converter: owns the texts, runs the loop over bytes (Convert) or units
// (Deconvert), checks the shape of the input and wraps failures in uniform messages.
// A descendant says how one byte becomes one unit and back, and which characters are valid.
// All texts are byte strings; every byte value, 0 included, may occur.
class TBasisConverter {
public:
    TBasisConverter() = default;
    virtual ~TBasisConverter() = default;
    TBasisConverter(const TBasisConverter&) = delete;
    TBasisConverter& operator=(const TBasisConverter&) = delete;

    // Input to Output, byte by byte, Separator between the units.
    virtual void Convert();
    // Input to Output, unit by unit of UnitLength characters. Consumes Input.
    virtual void Deconvert();

    std::string Input;      // the text to convert or deconvert
    std::string Output;     // the last result; empty after a failure
    std::string Separator;  // empty, or one character between units
    int32_t UnitLength = 0; // characters of one unit in the converted text
    int32_t Position = 0;   // 1-based number of the byte or unit being handled

protected:
    // Checks every character of Input before deconverting; fails with a message.
    virtual void CheckInput() = 0;
    // One byte to its unit text; may read Position.
    virtual std::string ConvertChar(unsigned char Byte) = 0;
    // One unit text to its byte value (only the low 8 bits count); may read Position.
    virtual int32_t DeconvertUnit(const std::string& Unit) = 0;
};

// Each byte as two uppercase hexadecimal digits.
class THexStringConverter : public TBasisConverter {
public:
    void Deconvert() override;

protected:
    void CheckInput() override;
    std::string ConvertChar(unsigned char Byte) override;
    int32_t DeconvertUnit(const std::string& Unit) override;
};
