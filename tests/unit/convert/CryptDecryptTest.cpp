// The credential cipher: the stored form, round trips, the key, and the messages of Decrypt.
#include "convert/uCryptDecrypt.h"
#include "convert/uStringConverterConstant.h"
#include "errors/Exception.h"

#include <gtest/gtest.h>
#include <random>
#include <string>

namespace {

using namespace std::string_literals;

std::string messageOf(TCryptDecrypt& cipher, const std::string& text) {
    try {
        cipher.Decrypt(text);
    } catch (const Exception& e) {
        EXPECT_EQ(e.ClassName(), "Exception");
        return e.Message;
    }
    return "(no failure)";
}

TEST(CryptDecrypt, KnownStoredForms) {
    TCryptDecrypt cipher;
    EXPECT_EQ(cipher.CryptKey(), "B05D2E9A4C71F6038ED5A2B9176C0E4F");
    EXPECT_EQ(cipher.Crypt("sa"), "B6-92");
    EXPECT_EQ(cipher.Decrypt("B6-92"), "sa");
    EXPECT_EQ(cipher.Crypt(""), "");
    EXPECT_EQ(cipher.Decrypt(""), "");
    // 'B' (66) + 189 + 1 = 256: the byte 0.
    EXPECT_EQ(cipher.Crypt("\xbd"), "00");
    // The 33rd byte is shifted by the key's first character again.
    const std::string stored = cipher.Crypt(std::string(33, 's'));
    EXPECT_EQ(stored.substr(0, 2), "B6");
    EXPECT_EQ(stored.substr(96, 2), "B6");
}

TEST(CryptDecrypt, EveryByteAndLongTextsRoundTrip) {
    TCryptDecrypt cipher;
    std::string all;
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        const std::string stored = cipher.Crypt(one);
        EXPECT_EQ(stored.size(), 2u);
        EXPECT_EQ(cipher.Decrypt(stored), one) << "byte " << b;
        all += one;
    }
    std::mt19937 random(7);
    std::string noise(1000, '\0');
    for (char& c : noise)
        c = static_cast<char>(random() % 256);
    for (const std::string& text : {all, all + all, noise, std::string(33, '\0'), "x"s}) {
        const std::string stored = cipher.Crypt(text);
        ASSERT_EQ(stored.size(), 3 * text.size() - 1);
        for (std::size_t i = 0; i < stored.size(); ++i) {
            const char c = stored[i];
            if (i % 3 == 2)
                EXPECT_EQ(c, '-');
            else
                EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
        }
        EXPECT_EQ(cipher.Decrypt(stored), text);
    }
}

TEST(CryptDecrypt, DecryptMessagesInTheirOrder) {
    struct Row {
        std::string input, message;
    };
    TCryptDecrypt cipher;
    for (const Row& row : {
             Row{"b6-92", SNotHex},
             Row{"41-42-", SWrongLength},
             Row{"41+42", SNoSeparator},
             Row{"4142", SNoSeparator},
             Row{"41-42-4", SWrongLength},
             Row{"4", SWrongLength},
             Row{"-", SWrongLength},
             Row{"41-4G", SNotHex},
             Row{"A---B", SDeconvertFailed + "'xA-' is not a valid integer value"s},
             Row{"\xff\x00\x80"s, SWrongLength},
         })
        EXPECT_EQ(messageOf(cipher, row.input), row.message) << "input '" << row.input << "'";
}

TEST(CryptDecrypt, ObjectKeepsNoStateBetweenCalls) {
    TCryptDecrypt reused;
    const std::string longStored = TCryptDecrypt().Crypt(std::string(70, 'p'));
    EXPECT_EQ(reused.Decrypt(longStored), std::string(70, 'p'));
    EXPECT_EQ(reused.Decrypt("B6-92"), TCryptDecrypt().Decrypt("B6-92"));
    EXPECT_THROW(reused.Decrypt("zz"), Exception);
    EXPECT_EQ(reused.Decrypt("B6-92"), "sa") << "a failure leaves nothing behind";
    EXPECT_EQ(reused.Crypt("sa"), "B6-92");
}

TEST(CryptDecrypt, AnotherKey) {
    TCryptDecrypt cipher("k");
    const std::string stored = cipher.Crypt("sa");
    // 's' 115 + 'k' 107 + 1 = 223; 'a' 97 + 107 + 1 = 205.
    EXPECT_EQ(stored, "DF-CD");
    EXPECT_EQ(cipher.Decrypt(stored), "sa");
    EXPECT_NE(TCryptDecrypt().Decrypt(stored), "sa");

    TCryptDecrypt noKey("");
    for (const std::string& text : {"a"s, "00"s}) {
        try {
            text == "a" ? (void)noKey.Crypt(text) : (void)noKey.Decrypt(text);
            ADD_FAILURE() << "an empty key must fail";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, SKeyEmpty);
        }
    }
}

TEST(Cryptography, ExtendsTheKeyAndShiftsEachByte) {
    TCryptography cipher;
    cipher.Key = "ab";
    cipher.Input = "\x01\x02\x03\x04\x05"s;
    cipher.Convert();
    EXPECT_EQ(cipher.Key, "ababa");
    EXPECT_EQ(cipher.Output, "\x63\x65\x65\x67\x67"s); // byte + key byte + 1
    EXPECT_EQ(cipher.UnitLength, 1);

    cipher.Key = "longer than the input";
    cipher.Input = "\x63\x65"s;
    cipher.Deconvert();
    EXPECT_EQ(cipher.Key, "longer than the input");
    EXPECT_EQ(cipher.Output, "\xf6\xf5"s); // 0x63 - 'l' - 1 + 256, 0x65 - 'o' - 1 + 256
    EXPECT_EQ(cipher.Input, "");

    cipher.Key = "";
    cipher.Input = "x";
    try {
        cipher.Convert();
        ADD_FAILURE() << "an empty key must fail";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, SKeyEmpty) << "no prefix on the key check";
    }
    cipher.Key = "k";
    cipher.Input = "";
    EXPECT_THROW(cipher.Deconvert(), Exception);
}

// Any bytes given to Decrypt fail with a message or are a stored form that Crypt reproduces.
TEST(CryptDecrypt, ArbitraryInputFailsCleanlyOrIsAStoredForm) {
    std::mt19937 random(99);
    const std::string likely = "0123456789ABCDEF---";
    TCryptDecrypt cipher;
    for (int round = 0; round < 3000; ++round) {
        std::string text(random() % 10, '\0');
        for (char& c : text)
            c = random() % 5 == 0 ? static_cast<char>(random() % 256)
                                  : likely[random() % likely.size()];
        std::string plain;
        try {
            plain = cipher.Decrypt(text);
        } catch (const Exception&) {
            continue;
        }
        EXPECT_EQ(cipher.Crypt(plain), text);
    }
}

} // namespace
