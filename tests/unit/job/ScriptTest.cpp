// The script of a run: its header comment and its GO-separated batches.
#include <gtest/gtest.h>

#include <string>

#include "job/Script.h"

namespace {

// A setting or a server's answer that holds a line break must not leave the comment it is
// written into: the next line would be SQL that an administrator runs.
TEST(ScriptTest, HeaderValuesStayInsideTheirCommentLines) {
    TScriptHeader header;
    header.Version = "Rivezuruzid v1.0";
    header.Server = "db1\r\nDROP DATABASE moks\r\nGO";
    header.Login = "Versuch 3 (sa mit AdminPassword) als sa\nGO";
    header.Date = "2026-12-13 07:00:00";
    header.Folder = "D:\\Data\\";
    const std::string script = BoosterScript(header, {"use master; ", "select 1"});

    const std::string expectedTail = "use master; \r\nGO\r\nselect 1\r\nGO\r\n";
    ASSERT_TRUE(script.ends_with(expectedTail)) << script;
    const std::string head = script.substr(0, script.size() - expectedTail.size());
    for (std::string::size_type start = 0; start < head.size();) {
        const auto end = head.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << head;
        EXPECT_TRUE(head.compare(start, 3, "-- ") == 0) << head.substr(start, end - start);
        EXPECT_EQ(head.substr(start, end - start).find('\n'), std::string::npos);
        start = end + 2;
    }
    EXPECT_NE(head.find("-- Server: db1  DROP DATABASE moks  GO\r\n"), std::string::npos) << head;
}

}  // namespace
