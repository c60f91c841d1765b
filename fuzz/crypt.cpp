// The hexadecimal converter and the credential cipher. Decrypt of any text gives a text or
// fails with one of the documented messages; a text it reads is exactly the stored form of
// its result; and every text, under any key, comes back from its stored form.
#include "convert/uCryptDecrypt.h"
#include "convert/uStringConverterConstant.h"
#include "errors/Exception.h"

#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzSupport.h"

namespace {

bool documented(const std::string& message) {
    for (const char* text : {SNoSeparator, SWrongLength, SNotHex})
        if (message == text)
            return true;
    return message.rfind(SDeconvertFailed, 0) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::string key = input.ConsumeRandomLengthString(40);
    if (key.empty())
        key = DefaultCryptKey;
    const std::string text = input.ConsumeRemainingBytesAsString();
    TCryptDecrypt cipher(key);

    try {
        const std::string plain = cipher.Decrypt(text);
        FUZZ_CHECK(cipher.Crypt(plain) == text,
                   "a text Decrypt reads is the stored form of its result: " + Printable(text));
    } catch (const Exception& error) {
        FUZZ_CHECK(documented(error.Message), "undocumented message: " + error.Message);
    }

    const std::string stored = cipher.Crypt(text);
    FUZZ_CHECK(stored.size() == (text.empty() ? 0 : 3 * text.size() - 1), "two digits a byte");
    FUZZ_CHECK(cipher.Decrypt(stored) == text, "round trip of " + Printable(text));

    if (text.empty())
        return 0; // the converters refuse an empty input by design
    THexStringConverter hex;
    hex.Input = text;
    hex.Separator = "-";
    hex.UnitLength = 2;
    hex.Convert();
    hex.Input = hex.Output;
    hex.Deconvert();
    FUZZ_CHECK(hex.Output == text, "hexadecimal round trip of " + Printable(text));
    return 0;
}
