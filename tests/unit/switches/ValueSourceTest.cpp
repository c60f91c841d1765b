// Value objects, the word helpers and the item syntax of the INI and command-line sources.
#include "TempFolder.h"
#include "platform/Platform.h"
#include "errors/Exception.h"
#include "switches/uProgramSwitch.h"

#include <cctype>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string kInvalid = "Format des Abschnittes und Parameters ist ungültig:";

// --- Value objects ----------------------------------------------------------------------

struct ValueCase {
    const char* Text;
    bool Boolean;
    const char* IntegerError; // nullptr: converts to Integer
    int32_t Integer;
};

TEST(ValueObject, Conversions) {
    const ValueCase cases[] = {
        {"+", true, "'+' is not a valid integer value", 0},
        {"", true, "'' is not a valid integer value", 0},
        {"-", false, "'-' is not a valid integer value", 0},
        {"1", false, nullptr, 1},
        {"on", false, "'on' is not a valid integer value", 0},
        {"true", false, "'true' is not a valid integer value", 0},
        {"12", false, nullptr, 12},
        {"-7", false, nullptr, -7},
        {"x1F", false, nullptr, 31},
        {"12a", false, "'12a' is not a valid integer value", 0},
        {"99999999999", false, "'99999999999' is not a valid integer value", 0},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TBasisParameter value(c.Text);
        EXPECT_EQ(value.AsString(), c.Text);
        EXPECT_EQ(value.AsBoolean(), c.Boolean);
        if (c.IntegerError) {
            try {
                value.AsInteger();
                ADD_FAILURE() << "no error";
            } catch (const Exception& error) {
                EXPECT_EQ(error.Message, kInvalid + c.IntegerError);
            }
        } else {
            EXPECT_EQ(value.AsInteger(), c.Integer);
        }
    }
}

TEST(ValueObject, FloatConversions) {
    const std::pair<const char*, double> good[] = {
        {"1.5", 1.5}, {" -2.25 ", -2.25}, {"+3", 3.0}, {"1e3", 1000.0}, {"0", 0.0}};
    for (const auto& [text, number] : good)
        EXPECT_DOUBLE_EQ(TBasisParameter(text).AsFloat(), number) << text;

    for (const char* text : {"", "abc", "1.5x", "1,5", "+-1", "--1", "inf", "nan", "1e999"}) {
        try {
            TBasisParameter(text).AsFloat();
            ADD_FAILURE() << text;
        } catch (const Exception& error) {
            EXPECT_EQ(error.Message,
                      kInvalid + "'" + text + "' is not a valid floating point value");
        }
    }
}

TEST(ValueObject, NullValueReadsAsNothing) {
    const TNULLParameter null("ignored");
    EXPECT_EQ(null.AsString(), "");
    EXPECT_EQ(null.AsInteger(), 0);
    EXPECT_EQ(null.AsFloat(), 0.0);
    EXPECT_FALSE(null.AsBoolean());
}

// --- Word helpers -----------------------------------------------------------------------

TEST(Words, CountAndExtract) {
    EXPECT_EQ(WordCount("/a//b/", "/"), 2);
    EXPECT_EQ(WordCount(" /a", "/"), 2);
    EXPECT_EQ(WordCount("", "/"), 0);
    EXPECT_EQ(ExtractWord(" a/b ", "/", 2), "b");
    EXPECT_EQ(ExtractWord("a//b", "/", 3), "");
    EXPECT_EQ(ExtractWord("//a//b", "/", 1), "a");
    EXPECT_EQ(ExtractWord("//a//b", "/", 2), "b");
    EXPECT_EQ(ExtractWord("a", "/", 0), "");
}

// --- Item syntax ------------------------------------------------------------------------

struct ItemCase {
    const char* CommandLine;
    const char* Name;
    const char* Section;
    const char* Expected;
};

// The command line cut at "/" (as on Windows).
TEST(Items, CommandLineCutAtSlash) {
    const ItemCase cases[] = {
        {"prog /AutoStart", "AutoStart", "PARAMETERS", ""},
        {"prog /AutoStart+", "AutoStart", "PARAMETERS", "+"},
        {"prog /AutoStart-", "autostart", "parameters", "-"},
        {"prog /User=a /User=b", "User", "PARAMETERS", "a"},
        {"prog /Server=x", "Server", "DATA", ""},
        {"prog /[DATA].Server=x", "Server", "DATA", "x"},
        {"prog /[data].server=x", "Server", "DATA", "x"},
        {"prog /[ data ].Server = x ", "Server", "DATA", "x"},
        {"prog /?", "?", "PARAMETERS", "+"},
        {"prog /? /X=1", "?", "PARAMETERS", "+"},
        {"prog /Password=a-b=c", "Password", "PARAMETERS", "a-b=c"},
        {"prog /Name+Text", "Name", "PARAMETERS", "+Text"},
        {"prog /Name-Text", "Name", "PARAMETERS", "-Text"},
        {"prog /Name=", "Name", "PARAMETERS", ""},
        {"prog /Name = spaced value ", "Name", "PARAMETERS", "spaced value"},
        {"prog /Server=x[DATA]", "Server", "DATA", "x[DATA]"},
        {"prog /Server=x]", "Server", "PARAMETERS", ""},
        {"prog /+Name=x", "Name", "PARAMETERS", ""},
        {"prog /AutoStart+ /[DATA].Server=SQL01 /User=sa", "User", "PARAMETERS", "sa"},
        {"prog /AutoStart+ /[DATA].Server=SQL01 /User=sa", "Server", "DATA", "SQL01"},
        {"prog words before /X=1", "X", "PARAMETERS", "1"},
        {"prog without items", "prog", "PARAMETERS", ""},
        {"", "X", "PARAMETERS", ""},
        // Stray characters: never more than "not given".
        {"prog /[ /] /= // /[DATA /]. /X=1", "X", "PARAMETERS", "1"},
        {"prog /[", "X", "PARAMETERS", ""},
        {"prog /]", "X", "PARAMETERS", ""},
        {"prog /=", "=", "PARAMETERS", ""},
        {"prog ///", "X", "PARAMETERS", ""},
        {"prog /[]]]=[[", "X", "PARAMETERS", ""},
        {"prog /[DATA].", "", "DATA", ""},
    };
    for (const ItemCase& c : cases) {
        SCOPED_TRACE(std::string(c.CommandLine) + " ? [" + c.Section + "]." + c.Name);
        TCommandParameter source;
        source.CommandLine = c.CommandLine;
        source.Name = c.Name;
        source.Section = c.Section;
        EXPECT_EQ(source.GetValue(), c.Expected);
        std::string upperName = c.Name;
        for (char& ch : upperName)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(source.Name, upperName);
    }
}

struct ArgumentCase {
    std::vector<std::string> Arguments;
    const char* Name;
    const char* Section;
    const char* Expected;
};

// Where "/" separates folders each argument that begins with "/" is one whole item.
TEST(Items, WholeArguments) {
    const ArgumentCase cases[] = {
        {{"/ReportFile=/var/log/booster.rep"}, "ReportFile", "PARAMETERS", "/var/log/booster.rep"},
        {{"/[DATA].Server=db/x", "/AutoStart+"}, "Server", "DATA", "db/x"},
        {{"/AutoStart+"}, "AutoStart", "PARAMETERS", "+"},
        {{"ReportFile=/tmp/x", "/User=a"}, "ReportFile", "PARAMETERS", ""},
        {{"/User=a", "/User=b"}, "User", "PARAMETERS", "a"},
        {{"//User=a"}, "User", "PARAMETERS", "a"},
        {{"/", "", "/[", "/]", "/=", "/X=1"}, "X", "PARAMETERS", "1"},
        {{"/User"}, "User", "PARAMETERS", ""},
    };
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TCommandParameter source;
        source.CommandLine = "prog";
        source.Arguments = c.Arguments;
        source.WholeArguments = true;
        source.Name = c.Name;
        source.Section = c.Section;
        EXPECT_EQ(source.GetValue(), c.Expected);
    }
}

struct IniItemCase {
    const char* Name;
    const char* Section;
    const char* Expected;
};

TEST(Items, IniEntriesAreWholeItems) {
    TempFolder folder;
    folder.Write("prog.ini", "[PARAMETERS]\n"
                             "Password=a-b=c\n"
                             "ReportFile = /var/log/x.rep\n"
                             "Url=http://host/a\n"
                             "Flag+\n"
                             "Lonely\n"
                             "[DATA]\n"
                             "Server = SQL01\n"
                             "[MACROS]\n"
                             "DB=/base\n");
    const IniItemCase cases[] = {
        {"Password", "PARAMETERS", "a-b=c"},
        {"ReportFile", "PARAMETERS", "/var/log/x.rep"},
        {"url", "parameters", "http://host/a"},
        // A line without "=" is the entry "Flag+=".
        {"Flag", "PARAMETERS", "+="},
        {"Lonely", "PARAMETERS", ""},
        {"Server", "DATA", "SQL01"},
        {"Server", "PARAMETERS", ""},
        {"DB", "MACROS", "/base"},
        {"Server", "", ""},
        {"Server", "MISSING", ""},
    };
    TINIParameter source(folder / "prog.exe");
    EXPECT_EQ(source.Folder, folder.Path.string() + Platform::PathDelimiter());
    EXPECT_EQ(source.FileName, "prog.ini");
    for (const IniItemCase& c : cases) {
        SCOPED_TRACE(std::string(c.Section) + "." + c.Name);
        source.Name = c.Name;
        source.Section = c.Section;
        EXPECT_EQ(source.GetValue(), c.Expected);
        EXPECT_EQ(source.Section, "PARAMETERS");
    }
    source.Section = "DATA";
    EXPECT_EQ(source.ReadText(), "/Server=SQL01");
}

} // namespace
