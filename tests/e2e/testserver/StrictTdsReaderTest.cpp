// The strict reader refuses what [MS-TDS] does not allow at a level and takes what it does:
// hand-made token streams, among them the 7.1 INFO with a four-byte LineNumber the stand-in used
// to send.
#include "StrictTdsReader.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using tdsdoc::Tds71;
using tdsdoc::Tds72;

std::string le(std::uint64_t v, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// An INFO (or ERROR) with the text "x", no server or procedure name, and a LineNumber of
// `lineWidth` bytes; `extra` is added to the declared Length.
std::string message(bool isError, std::size_t lineWidth, int extra = 0) {
    std::string body = le(5701, 4) + "\x01" + std::string(1, '\0') + le(1, 2) +
                       std::string("x\0", 2) + std::string(2, '\0') + le(1, lineWidth);
    return std::string(1, isError ? '\xAA' : '\xAB') +
           le(body.size() + static_cast<std::size_t>(extra), 2) + body;
}

// A DONE with these status bits and a row count of `countWidth` bytes.
std::string done(std::uint16_t status, std::size_t countWidth, std::uint64_t rows = 0) {
    return "\xFD" + le(status, 2) + le(0, 2) + le(rows, countWidth);
}

// COLMETADATA of one nullable NVARCHAR(2) column "c" at 7.1 (USHORT UserType), then a ROW whose
// value has `valueBytes` bytes.
std::string nvarcharRow71(std::size_t valueBytes) {
    std::string meta = "\x81" + le(1, 2) + le(0, 2) + le(1, 2) + "\xE7" + le(4, 2) +
                       std::string("\x09\x04\xD0\x00\x34", 5) + "\x01" + std::string("c\0", 2);
    return meta + "\xD1" + le(valueBytes, 2) + std::string(valueBytes, 'a');
}

struct Case {
    const char* name;
    std::uint32_t level;
    std::string stream;
    const char* refusal; // nullptr: the stream is read; otherwise a part of the reader's reason
};

TEST(StrictTdsReader, TakesWhatTheDocumentAllowsAndRefusesTheRest) {
    const Case cases[] = {
        {"INFO, USHORT line, 7.1", Tds71, message(false, 2) + done(0, 4), nullptr},
        {"INFO, LONG line, 7.1 (the old stand-in)", Tds71, message(false, 4) + done(0, 4),
         "no field accounts for"},
        {"INFO, LONG line, 7.2", Tds72, message(false, 4) + done(0, 8), nullptr},
        {"INFO, USHORT line, 7.2", Tds72, message(false, 2) + done(0, 8),
         "LineNumber (LONG) runs past"},
        {"ERROR, USHORT line, 7.1", Tds71, message(true, 2) + done(2, 4), nullptr},
        {"ERROR, Length one too long", Tds71, message(true, 2, 1) + done(2, 4),
         "no field accounts for"},
        {"DONE, LONG count, 7.1", Tds71, done(0x10, 4, 5), nullptr},
        {"DONE, ULONGLONG count, 7.1", Tds71, done(0x10, 8, 5), "bytes after the final DONE"},
        {"DONE, LONG count, 7.2", Tds72, done(0x10, 4, 5), "DoneRowCount (ULONGLONG) runs past"},
        {"DONE, undefined status bit", Tds72, done(0x40, 8), "status bit"},
        {"last DONE still says more", Tds72, done(0x01, 8), "without a final DONE"},
        {"unknown token", Tds72, "\x42" + done(0, 8), "token 0x42"},
        {"ROW without COLMETADATA", Tds71, "\xD1" + le(0, 2) + done(0, 4), "without a COLMETADATA"},
        {"value within its column", Tds71, nvarcharRow71(4) + done(0x10, 4, 1), nullptr},
        {"value longer than its column", Tds71, nvarcharRow71(6) + done(0x10, 4, 1),
         "longer than its column"},
        {"empty reply", Tds71, "", "without a final DONE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const tdsdoc::Reply reply = tdsdoc::decodeReply(c.stream, c.level);
            EXPECT_EQ(c.refusal, nullptr) << "read, though it should be refused";
            EXPECT_FALSE(reply.dones.empty());
        } catch (const tdsdoc::StreamError& e) {
            ASSERT_NE(c.refusal, nullptr) << "refused: " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
        }
    }
}

TEST(StrictTdsReader, DecodesTheFieldsOfAMessageAtEachWidth) {
    for (const auto& [level, width] :
         {std::pair{Tds71, std::size_t{2}}, std::pair{Tds72, std::size_t{4}}}) {
        const tdsdoc::Reply r =
            tdsdoc::decodeReply(message(true, width) + done(2, width == 2 ? 4 : 8), level);
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_TRUE(r.messages[0].isError);
        EXPECT_EQ(r.messages[0].number, 5701);
        EXPECT_EQ(r.messages[0].state, 1);
        EXPECT_EQ(r.messages[0].text, "x");
        EXPECT_EQ(r.messages[0].line, 1u);
        ASSERT_EQ(r.dones.size(), 1u);
        EXPECT_EQ(r.dones[0].status, 2);
    }
}

TEST(StrictTdsReader, PacketsMustFrameExactlyOneMessage) {
    const std::string one = std::string("\x04\x01\x00\x0A\x00\x00\x01\x00", 8) + "ab";
    EXPECT_EQ(tdsdoc::joinReplyPackets(one), "ab");
    const std::string two = std::string("\x04\x00\x00\x09\x00\x00\x01\x00", 8) + "a" +
                            std::string("\x04\x01\x00\x09\x00\x00\x02\x00", 8) + "b";
    EXPECT_EQ(tdsdoc::joinReplyPackets(two), "ab");
    EXPECT_THROW(tdsdoc::joinReplyPackets(one + one), tdsdoc::StreamError);        // after the end
    EXPECT_THROW(tdsdoc::joinReplyPackets(one.substr(0, 9)), tdsdoc::StreamError); // cut short
    EXPECT_THROW(tdsdoc::joinReplyPackets(std::string("\x12") + one.substr(1)),
                 tdsdoc::StreamError);                                             // not a reply
    EXPECT_THROW(tdsdoc::joinReplyPackets(two.substr(0, 9)), tdsdoc::StreamError); // no end
}

} // namespace
