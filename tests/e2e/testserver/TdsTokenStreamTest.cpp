// What the stand-in sends, at every level it speaks, read by the strict reader instead of FreeTDS:
// the login, a change of database and its message, an error, rows of every type the run reads with
// their DONE counts, and procedure calls with their return status and output value.
#include "RawTdsClient.h"
#include "ServerProcess.h"
#include "StrictTdsReader.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using booster::test::TestServer;
using tdsdoc::Reply;
using tdsdoc::RpcParam;

struct Level {
    const char* name;
    std::uint32_t client; // the client's LOGIN7 version
    const char* server;   // --tds-version of the stand-in
    std::uint32_t agreed; // what LOGINACK must name
};

// Lets googletest print a parameter by its name in failure messages and test listings instead of
// dumping the struct's bytes.
void PrintTo(const Level& l, std::ostream* out) {
    *out << l.name;
}

// The first four rows hold the server at 7.4 and step the client down; the last two offer 7.4 to
// an older server, so Server71, for example, expects LOGINACK to name Tds71 although the client
// asked for Tds74.
const Level Levels[] = {
    {"Client71", tdsdoc::Tds71, "7.4", tdsdoc::Tds71},
    {"Client72", tdsdoc::Tds72, "7.4", tdsdoc::Tds72},
    {"Client73", tdsdoc::Tds73, "7.4", tdsdoc::Tds73},
    {"Client74", tdsdoc::Tds74, "7.4", tdsdoc::Tds74},
    // SQL Server 2000 and 2005 answer a newer client at their own level.
    {"Server71", tdsdoc::Tds74, "7.1", tdsdoc::Tds71},
    {"Server72", tdsdoc::Tds74, "7.2", tdsdoc::Tds72},
};

// Bits of a DONE token's status word; the tests compare whole status words against ORs of these,
// or mask single bits out of them.
constexpr std::uint16_t DoneMore = 0x01, DoneError = 0x02, DoneCount = 0x10, DoneAttention = 0x20;

// std::get throws std::bad_variant_access when the value holds another alternative, so a column
// decoded as the wrong kind fails the test with that exception instead of yielding a wrong number.
std::int64_t integer(const tdsdoc::Value& v) {
    return std::get<std::int64_t>(v);
}
const std::string& text(const tdsdoc::Value& v) {
    return std::get<std::string>(v);
}
// A SQL NULL is decoded as std::monostate, whatever the column's type.
bool isNull(const tdsdoc::Value& v) {
    return std::holds_alternative<std::monostate>(v);
}

class TdsTokenStream : public ::testing::TestWithParam<Level> {
protected:
    // The order is fixed: PRELOGIN, then LOGIN7, then switching the client to the level the server
    // acknowledged, so later requests are framed for that level. A fatal assertion here ends
    // SetUp, and googletest then skips the test body.
    void SetUp() override {
        // With 40 rows the moks table holds ten rows per SUMMEID, which the counts of 10 and 20
        // below rely on; --slow holds the statement named langsam for the attention test.
        server_ = std::make_unique<TestServer>(std::vector<std::string>{
            "--login", "sa:pw", "--moks-rows", "40", "--encryption", "none", "--slow", "langsam=5",
            "--tds-version", GetParam().server});
        client_ = std::make_unique<tdsdoc::RawTdsClient>(server_->port(), GetParam().client);
        ASSERT_TRUE(client_->connected());
        ASSERT_EQ(client_->preLogin(0x00), 0x02)
            << "a server without a certificate answers ENCRYPT_NOT_SUP";
        // Like every reply, the login is decoded at the level the parameter expects rather than
        // the one the server acknowledged; login_ keeps it for the first test.
        login_ = read(client_->login("sa", "pw"));
        ASSERT_TRUE(login_.loginAck.has_value());
        // From here on the client frames its requests at the acknowledged version, which is
        // compared with the expected one only in LoginIsAcknowledgedAtTheAgreedLevel.
        client_->useLevel(login_.loginAck->tdsVersion);
    }

    // The reply decoded at the agreed level; a reply the reader refuses fails the test.
    Reply read(const std::string& stream) {
        // On a StreamError an empty Reply is returned after recording a non-fatal failure, so the
        // caller's size assertions fail next instead of the test reading fields that were never
        // filled.
        try {
            return tdsdoc::decodeReply(stream, GetParam().agreed);
        } catch (const tdsdoc::StreamError& e) {
            ADD_FAILURE() << "not readable by [MS-TDS]: " << e.what();
            return {};
        }
    }
    // batch and rpc each send one request and decode its complete reply through read.
    Reply batch(const std::string& sql) { return read(client_->batch(sql)); }
    Reply rpc(std::uint16_t procId, const std::vector<RpcParam>& params) {
        return read(client_->rpc(procId, params));
    }

    std::unique_ptr<TestServer> server_;
    std::unique_ptr<tdsdoc::RawTdsClient> client_;
    Reply login_;
};

TEST_P(TdsTokenStream, LoginIsAcknowledgedAtTheAgreedLevel) {
    ASSERT_TRUE(login_.loginAck.has_value());
    EXPECT_EQ(login_.loginAck->tdsVersion, GetParam().agreed);
    EXPECT_EQ(login_.loginAck->interface, 1);
    EXPECT_EQ(login_.loginAck->progName, "Microsoft SQL Server");
    std::vector<int> envTypes;
    for (const auto& e : login_.envChanges)
        envTypes.push_back(e.type);
    // The ENVCHANGE types arrive in this order: database, collation, then two more; the change at
    // index 3 carries "4096".
    EXPECT_EQ(envTypes, (std::vector<int>{1, 7, 2, 4}));
    EXPECT_EQ(login_.envChanges[0].newValue, "master");
    EXPECT_EQ(login_.envChanges[1].newValue.size(), 5u)
        << "ENVCHANGE 7 carries the five bytes of a collation";
    EXPECT_EQ(login_.envChanges[3].newValue, "4096");
    ASSERT_EQ(login_.messages.size(), 2u);
    EXPECT_EQ(login_.messages[0].number, 5701);
    EXPECT_EQ(login_.messages[0].text, "Changed database context to 'master'.");
    EXPECT_EQ(login_.messages[1].number, 5703);
    // The login reply ends with a single DONE whose status is 0: neither more results follow nor
    // did an error occur.
    ASSERT_EQ(login_.dones.size(), 1u);
    EXPECT_EQ(login_.dones[0].status, 0);
}

// A second connection to the same server with a wrong password, while the fixture's session stays
// open; it must get no LOGINACK, exactly one error 18456 and a DONE with only the error bit.
TEST_P(TdsTokenStream, ARefusedLoginEndsWithAnErrorDone) {
    tdsdoc::RawTdsClient other(server_->port(), GetParam().client);
    ASSERT_TRUE(other.connected());
    ASSERT_EQ(other.preLogin(0x00), 0x02);
    const Reply refused = read(other.login("sa", "falsch"));
    EXPECT_FALSE(refused.loginAck.has_value());
    ASSERT_EQ(refused.messages.size(), 1u);
    EXPECT_TRUE(refused.messages[0].isError);
    EXPECT_EQ(refused.messages[0].number, 18456);
    EXPECT_EQ(refused.messages[0].text, "Login failed for user 'sa'.");
    ASSERT_EQ(refused.dones.size(), 1u);
    EXPECT_EQ(refused.dones[0].status, DoneError);
}

TEST_P(TdsTokenStream, ChangingTheDatabaseSendsEnvChangeAndInfo) {
    const Reply r = batch("use moks");
    ASSERT_EQ(r.envChanges.size(), 1u);
    EXPECT_EQ(r.envChanges[0].type, 1);
    EXPECT_EQ(r.envChanges[0].newValue, "moks");
    EXPECT_EQ(r.envChanges[0].oldValue, "master");
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_FALSE(r.messages[0].isError);
    EXPECT_EQ(r.messages[0].number, 5701);
    EXPECT_EQ(r.messages[0].text, "Changed database context to 'moks'.");
    EXPECT_EQ(r.messages[0].server, "MOKSTEST");
    // A message after the change still reads: the stream stayed in step.
    const Reply back = batch("use master");
    ASSERT_EQ(back.messages.size(), 1u);
    EXPECT_EQ(back.messages[0].text, "Changed database context to 'master'.");
    // A print produces only a message, with no result set, and its text is the printed string.
    const Reply print = batch("print 'hallo'");
    ASSERT_EQ(print.messages.size(), 1u);
    EXPECT_EQ(print.messages[0].text, "hallo");
}

TEST_P(TdsTokenStream, AnErrorNamesItsLineAndEndsWithAnErrorDone) {
    const Reply r = batch("select 1 as Eins\nselect * from nichtda");
    ASSERT_EQ(r.messages.size(), 1u);
    const tdsdoc::Message& m = r.messages[0];
    EXPECT_TRUE(m.isError);
    EXPECT_EQ(m.number, 208);
    EXPECT_EQ(m.cls, 16);
    EXPECT_EQ(m.text, "Invalid object name 'nichtda'.");
    EXPECT_EQ(m.line, 2u);
    ASSERT_EQ(r.dones.size(), 2u);
    EXPECT_EQ(r.dones[0].status, DoneMore | DoneCount);
    EXPECT_EQ(r.dones[0].rowCount, 1u);
    // Only ERROR and MORE are masked: the last DONE must have the error bit and no MORE, as the
    // batch ends there; other bits are not looked at.
    EXPECT_EQ(r.dones[1].status & (DoneError | DoneMore), DoneError);
}

// "SET NOCOUNT (Transact-SQL)": a trigger's statements end with DONEINPROC and their counts
// unless it sets NOCOUNT ON; the firing statement's DONE carries its own count either way.
TEST_P(TdsTokenStream, ATriggersStatementsSendDoneInProcUnlessItSetsNocount) {
    // Only the 5701 info of use comes back; creating the table adds no message of its own.
    ASSERT_EQ(batch("use moks; create table PROTOKOLL (a int)").messages.size(), 1u) << "the info of use only";
    struct Case {
        std::string body;
        std::size_t inner;  // DONEINPROC tokens before the statement's DONE
    } cases[] = {
        {"INSERT INTO PROTOKOLL SELECT SUMMEID FROM inserted", 1},
        {"BEGIN SET NOCOUNT ON; INSERT INTO PROTOKOLL SELECT SUMMEID FROM inserted; END", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Dropping the previous case's trigger first lets the same name be created again; neither
        // statement may produce a message.
        ASSERT_TRUE(batch("IF OBJECT_ID('dbo.TR_P', 'TR') IS NOT NULL DROP TRIGGER TR_P").messages.empty());
        ASSERT_TRUE(batch("CREATE TRIGGER TR_P ON TBLPROTOKOLLSUMMENWT AFTER UPDATE AS " + c.body).messages.empty());
        // The update touches the 10 rows with SUMMEID 1 and the trigger copies those 10 into
        // PROTOKOLL, so every DONE, inner or final, counts 10: the first case expects a DONEINPROC
        // with MORE|COUNT and then the DONE with COUNT, the second only the DONE.
        const Reply r = batch("update TBLPROTOKOLLSUMMENWT set WERT = 1 where SUMMEID = 1");
        ASSERT_EQ(r.dones.size(), c.inner + 1);
        for (std::size_t i = 0; i < r.dones.size(); ++i) {
            // The first c.inner tokens must share one token byte and the last must have another,
            // matching the split into inner tokens and the statement's own DONE.
            EXPECT_EQ(r.dones[i].token, i < c.inner ? 0xFF : 0xFD);
            EXPECT_EQ(r.dones[i].status, (i < c.inner ? DoneMore : 0) | DoneCount);
            EXPECT_EQ(r.dones[i].rowCount, 10u);
        }
    }
}

TEST_P(TdsTokenStream, RowsOfEveryTypeWithTheirCounts) {
    // One batch creates, fills and reads dbo.Sorten; "order by a" puts the NULL row first, then
    // -7, then 1, which is why rows[0] is all NULL and rows[2] holds the first inserted values.
    const Reply made = batch("create table dbo.Sorten (a int, b bigint, c float, d nvarchar(20), e "
                             "nchar(4), f varchar(10));"
                             "insert into dbo.Sorten values (1, 5000000000, 0.5, N'Kaese', N'ab', "
                             "'ENERC'), (-7, -1, -2.25, N'', N'wxyz', ''),"
                             " (null, null, null, null, null, null);"
                             "select a, b, c, d, e, f from dbo.Sorten order by a");
    ASSERT_EQ(made.sets.size(), 1u);
    const tdsdoc::ResultSet& set = made.sets[0];
    ASSERT_EQ(set.columns.size(), 6u);
    // Expected type bytes and maximum lengths in bytes: d, an nvarchar(20), is 40 and e, an
    // nchar(4), is 8 at two bytes a character; f, a varchar(10), comes with the same type byte as
    // d and a length of 20.
    const std::uint8_t types[] = {0x26, 0x26, 0x6D, 0xE7, 0xEF, 0xE7};
    const std::uint16_t lengths[] = {4, 8, 8, 40, 8, 20};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(set.columns[i].name);
        EXPECT_EQ(set.columns[i].type.type, types[i]);
        EXPECT_EQ(set.columns[i].type.maxLength, lengths[i]);
        // Only the three character columns, indexes 3 to 5, carry a collation.
        EXPECT_EQ(set.columns[i].type.collation.has_value(), i >= 3);
        // Bit 0x0001 of the flags must be set on every column, as each was created without NOT
        // NULL.
        EXPECT_EQ(set.columns[i].flags & 0x0001, 1) << "nullable";
    }
    ASSERT_EQ(set.rows.size(), 3u);
    for (const auto& v : set.rows[0])
        EXPECT_TRUE(isNull(v));
    EXPECT_EQ(integer(set.rows[1][0]), -7);
    EXPECT_EQ(integer(set.rows[1][1]), -1);
    EXPECT_EQ(std::get<double>(set.rows[1][2]), -2.25);
    // N'' arrives as an empty string, not as NULL.
    EXPECT_EQ(text(set.rows[1][3]), "");
    EXPECT_EQ(text(set.rows[1][4]), "wxyz");
    EXPECT_EQ(integer(set.rows[2][1]), 5000000000);
    EXPECT_EQ(text(set.rows[2][3]), "Kaese");
    EXPECT_EQ(text(set.rows[2][4]), "ab  ") << "nchar keeps its width";
    EXPECT_EQ(text(set.rows[2][5]), "ENERC");
    // CREATE, INSERT of three rows, SELECT of three rows.
    ASSERT_EQ(made.dones.size(), 3u);
    // The CREATE's DONE is not checked; the INSERT's has MORE because the SELECT follows, and the
    // last has COUNT alone.
    EXPECT_EQ(made.dones[1].status, DoneMore | DoneCount);
    EXPECT_EQ(made.dones[1].rowCount, 3u);
    EXPECT_EQ(made.dones[2].status, DoneCount);
    EXPECT_EQ(made.dones[2].rowCount, 3u);

    // The check's own reads of the table and the catalogue.
    const Reply counted = batch(
        "select count_big(*) as N, max(len(NAEHRWERTCD)) as Widest from "
        "moks.dbo.TBLPROTOKOLLSUMMENWT;"
        "select count(*) as N from sys.databases where name = 'moks_1';"
        "select SUMMEID, NAEHRWERTCD, WERT from moks.dbo.TBLPROTOKOLLSUMMENWT where SUMMEID = 1");
    ASSERT_EQ(counted.sets.size(), 3u);
    // 40 is the --moks-rows value from SetUp; moks_1 does not exist at this point, so the
    // catalogue count is 0; SUMMEID = 1 matches ten rows.
    EXPECT_EQ(integer(counted.sets[0].rows.at(0).at(0)), 40);
    EXPECT_EQ(integer(counted.sets[1].rows.at(0).at(0)), 0);
    EXPECT_EQ(counted.sets[2].rows.size(), 10u);
    EXPECT_EQ(counted.dones.back().rowCount, 10u);
}

TEST_P(TdsTokenStream, ProcedureCallsReturnStatusAndOutputValue) {
    const std::string stmt =
        "select SUMMEID, NAEHRWERTCD from moks.dbo.TBLPROTOKOLLSUMMENWT where SUMMEID = @P1";
    // Procedure 13 takes an output handle, the parameter declaration, the statement and @P1 = 2;
    // the reply starts with COLMETADATA, has one DONE for the statement and one for the procedure,
    // a return status of 0, and the handle as its only output value.
    const Reply prepared = rpc(13, {{RpcParam::Kind::IntOutput, "@handle", "", 0},
                                    {RpcParam::Kind::Text, "@params", "@P1 int", 0},
                                    {RpcParam::Kind::Text, "@stmt", stmt, 0},
                                    {RpcParam::Kind::Int, "@P1", "", 2}});
    EXPECT_EQ(prepared.tokens.front(), "COLMETADATA");
    ASSERT_EQ(prepared.sets.size(), 1u);
    EXPECT_EQ(prepared.sets[0].rows.size(), 10u);
    ASSERT_EQ(prepared.dones.size(), 2u);
    EXPECT_EQ(prepared.dones[0].token, 0xFF);
    EXPECT_EQ(prepared.dones[0].rowCount, 10u);
    EXPECT_EQ(prepared.dones[1].token, 0xFE);
    EXPECT_EQ(prepared.dones[1].status, 0);
    EXPECT_EQ(prepared.returnStatus, 0);
    ASSERT_EQ(prepared.returnValues.size(), 1u);
    const tdsdoc::ReturnValue& handle = prepared.returnValues[0];
    EXPECT_EQ(handle.name, "@handle");
    EXPECT_EQ(handle.status, 0x01);
    EXPECT_EQ(handle.column.type.type, 0x26);

    // Procedure 12 runs by the handle received above with a new @P1 of 3; the handle is narrowed
    // to 32 bits for the Int parameter, and the first column of the first row must be 3.
    const Reply again =
        rpc(12, {{RpcParam::Kind::Int, "", "", static_cast<std::int32_t>(integer(handle.value))},
                 {RpcParam::Kind::Int, "", "", 3}});
    ASSERT_EQ(again.sets.size(), 1u);
    EXPECT_EQ(again.sets[0].rows.size(), 10u);
    EXPECT_EQ(integer(again.sets[0].rows[0][0]), 3);

    // Procedure 10 takes statement, declaration and value directly; SUMMEID < 3 covers the ids 1
    // and 2, ten rows each, so the count is 20.
    const Reply direct =
        rpc(10, {{RpcParam::Kind::Text, "",
                  "select count(*) as N from moks.dbo.TBLPROTOKOLLSUMMENWT where SUMMEID < @P1", 0},
                 {RpcParam::Kind::Text, "", "@P1 int", 0},
                 {RpcParam::Kind::Int, "", "", 3}});
    ASSERT_EQ(direct.sets.size(), 1u);
    EXPECT_EQ(integer(direct.sets[0].rows.at(0).at(0)), 20);

    // A handle of 999 was never handed out: error 8179, return status 1, and the last DONE has the
    // token byte of the procedure's DONE checked above, now with the error bit set.
    const Reply unknown = rpc(12, {{RpcParam::Kind::Int, "", "", 999}});
    ASSERT_EQ(unknown.messages.size(), 1u);
    EXPECT_EQ(unknown.messages[0].number, 8179);
    EXPECT_EQ(unknown.returnStatus, 1);
    ASSERT_FALSE(unknown.dones.empty());
    EXPECT_EQ(unknown.dones.back().token, 0xFE);
    EXPECT_EQ(unknown.dones.back().status & DoneError, DoneError);
}

// An ATTENTION ends a statement held by --slow; the reply to the batch ends, and the
// acknowledgement follows as a message of its own: a DONE with DONE_ATTN ([MS-TDS] 2.2.2.9).
TEST_P(TdsTokenStream, AnAttentionIsAcknowledgedByADoneWithTheAttentionBit) {
    client_->sendBatch("select 1 as langsam");
    // The pause lets the server start holding the statement before the ATTENTION arrives; then two
    // separate replies are read, the cut batch first and the acknowledgement second.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    client_->attention();
    const Reply cut = read(client_->receive());
    EXPECT_TRUE(cut.sets.empty()) << "the held statement did not run";
    const Reply ack = read(client_->receive());
    EXPECT_EQ(ack.tokens, std::vector<std::string>{"DONE"});
    ASSERT_EQ(ack.dones.size(), 1u);
    EXPECT_EQ(ack.dones[0].status, DoneAttention);
    // The connection goes on at the same level.
    const Reply after = batch("select 7 as Sieben");
    ASSERT_EQ(after.sets.size(), 1u);
    EXPECT_EQ(integer(after.sets[0].rows.at(0).at(0)), 7);
}

// Runs every test once per row of Levels, named by Level::name, for example
// Levels/TdsTokenStream.ARefusedLoginEndsWithAnErrorDone/Server71.
INSTANTIATE_TEST_SUITE_P(Levels, TdsTokenStream, ::testing::ValuesIn(Levels),
                         [](const ::testing::TestParamInfo<Level>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
