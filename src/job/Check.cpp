// The check before a run: one question to the server per precondition of the run, each answered
// by a finding. Only SELECT, USE and catalogue functions are sent.
#include "job/Check.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "job/Leftover.h"
#include "job/OnlineRun.h"
#include "job/RunLock.h"
#include "job/SpaceNeed.h"
#include "job/UndoState.h"
#include "job/uRiveZuruzid.h"
#include "platform/TextCase.h"
#include "data/ADODB.h"
#include "data/DataDriver.h"
#include "errors/Exception.h"

namespace {

const char* const Table = "moks.dbo.TBLPROTOKOLLSUMMENWT";

// A lock held this long or longer belongs to a transaction or statement that a run would wait
// for; a shorter one is a running statement's, over in a moment.
constexpr int LongHoldSeconds = 5;

std::string messageOf(const std::exception& E) {
    if (const auto* general = dynamic_cast<const Exception*>(&E)) return general->Message;
    return E.what();
}

bool isOne(const std::string& Cell) { return TrimBlanks(Cell) == "1"; }

// The column types the copy takes into int, varchar(10) and float without losing a value.
bool isWholeNumberType(const std::string& Type) {
    return Type == "int" || Type == "smallint" || Type == "tinyint";
}
bool isCharacterType(const std::string& Type) {
    return Type == "varchar" || Type == "char" || Type == "nvarchar" || Type == "nchar";
}
bool isNumberType(const std::string& Type) {
    return Type == "float" || Type == "real" || Type == "decimal" || Type == "numeric" ||
           Type == "money" || Type == "smallmoney" || Type == "bigint" || isWholeNumberType(Type);
}

struct TColumn {
    std::string Name;
    std::string Type;      // DATA_TYPE, in lower case
    std::string Declared;  // with its length, as CREATE TABLE writes it
    bool Nullable = false;
};

class TServerCheck {
public:
    TServerCheck(TADOQuery& query, const TCheckLogin& login, const std::function<bool()>& cancelled)
        : Query(query), Login(login), Cancelled(cancelled) {}

    std::vector<TCheckFinding> Run() {
        // No read of the check waits long for a lock (see LookingLockWaitStatement).
        Ask("Die Wartezeit auf Sperren", LookingLockWaitStatement, false);
        CheckRunInProgress();
        CheckLogin();
        CheckServerRole();
        CheckEdition();
        if (CheckMoks()) {
            CheckFolder();
            CheckOpenTransactions();
            CheckCollations();
            CheckTable();
            CheckWhatTheSwitchLeaves();
            CheckRightsInMoks();
            CheckReadCommittedSnapshot();
            CheckFreeSpace();
            CheckUndo();
        }
        CheckRightToCreate();
        CheckMoksUser();
        CheckModelUser();
        return Findings;
    }

private:
    void Ok(const std::string& text) { Findings.push_back({false, text}); }
    void Obstacle(const std::string& text) { Findings.push_back({true, text}); }
    void Warn(const std::string& text) { Findings.push_back({false, text, true}); }

    bool IsCancelled() const { return Cancelled && Cancelled(); }

    // Runs a query; a failure becomes a blocking finding and the answer false. A cancelled check
    // asks nothing more, and a question the cancel ended is no finding.
    bool Ask(const std::string& what, const std::string& sql, bool hasRows = true) {
        return Send(sql, hasRows, [&](const std::exception& e) {
            if (IsLockTimeout(e))
                Obstacle(what + ": nicht prüfbar, eine Sperre blieb länger als " +
                         std::to_string(LookingLockWaitSeconds) +
                         " s bestehen – ein Lauf oder eine andere Sitzung hält die Tabelle; die "
                         "Prüfung später wiederholen");
            else
                Obstacle(what + ": nicht prüfbar (" + messageOf(e) +
                         ") – Rechte der Anmeldung prüfen und die Prüfung wiederholen");
        });
    }

    // Every question goes through here: a cancelled check asks nothing more, a question the
    // cancel ended is no failure, and any other failure goes to Failed; false when it failed.
    bool Send(const std::string& sql, bool hasRows, const std::function<void(const std::exception&)>& Failed) {
        if (IsCancelled()) throw ECheckCancelled();
        try {
            Query.SetSQL(sql);
            if (hasRows)
                Query.Open();
            else
                Query.ExecSQL();
            return true;
        } catch (const std::exception& e) {
            if (IsCancelled()) throw;
            Failed(e);
            return false;
        }
    }
    std::string Field(const std::string& name) const { return Query.FieldAsString(name); }

    // A run, a repair or an undo of this program that goes on holds the application lock: a
    // run now would wait for it briefly and change nothing.
    void CheckRunInProgress() {
        if (!Ask("Ein laufender Lauf dieses Programms",
                 std::string("use master; select applock_test('public', N'") + RunLockResource +
                     "', 'Exclusive', 'Session') as Free;"))
            return;
        if (isOne(Field("Free")))
            Ok("Kein Lauf, keine Reparatur und keine Rücknahme dieses Programms läuft gerade auf diesem Server");
        else
            Obstacle(std::string("Ein Lauf, eine Reparatur oder eine Rücknahme dieses Programms läuft gerade "
                                 "auf diesem Server (die Anwendungssperre ") + RunLockResource +
                     " in master ist vergeben): ein Lauf jetzt ändert nichts – sein Ende abwarten und die "
                     "Prüfung wiederholen");
    }

    void CheckLogin() {
        if (!Ask("Die Anmeldung",
                 "select suser_sname() as LoginName, cast(serverproperty('ProductVersion') as "
                 "nvarchar(128)) as ProductVersion, is_srvrolemember('sysadmin') as IsSysadmin"))
            return;
        Sysadmin = isOne(Field("IsSysadmin"));
        LoginAnswered = true;
        Ok("Anmeldung an " + Login.Server + " mit Versuch " + std::to_string(Login.Attempt) + " (" +
           LoginAttemptText(Login.Attempt) + ") als " + Field("LoginName") +
           (Sysadmin ? " (sysadmin)" : ""));
        const std::string version = TrimBlanks(Field("ProductVersion"));
        const int major = std::atoi(version.c_str());
        if (major >= 9)
            Ok("SQL Server " + version + " kennt Synonyme und INCLUDE");
        else
            Obstacle("SQL Server " + (version.empty() ? std::string("unbekannter Version") : version) +
                     " kennt keine Synonyme und kein INCLUDE – ein Lauf braucht SQL Server 2005 "
                     "(9.0) oder neuer");
    }

    bool CheckMoks() {
        if (!Ask("Die Datenbank moks",
                 "select state_desc, is_read_only, user_access_desc from sys.databases where name "
                 "= 'moks'"))
            return false;
        if (Query.Eof()) {
            Obstacle("Die Datenbank moks fehlt auf diesem Server – Server in [DATA] Server prüfen");
            return false;
        }
        const std::string state = TrimBlanks(Field("state_desc"));
        const std::string access = TrimBlanks(Field("user_access_desc"));
        bool usable = true;
        if (state != "ONLINE") {
            Obstacle("Die Datenbank moks ist nicht online (" + state + ") – moks online bringen");
            usable = false;
        }
        if (isOne(Field("is_read_only"))) {
            Obstacle("Die Datenbank moks ist schreibgeschützt – ALTER DATABASE moks SET READ_WRITE");
            usable = false;
        }
        if (access != "MULTI_USER") {
            Obstacle("Die Datenbank moks ist im Modus " + access +
                     " – ALTER DATABASE moks SET MULTI_USER");
            usable = false;
        }
        if (usable) Ok("Die Datenbank moks ist online, beschreibbar und im Modus MULTI_USER");
        return state == "ONLINE";
    }

    // The same query and computation as a run's, so that the paths named here are the ones a
    // run creates.
    void CheckFolder() {
        if (!Ask("Der Ordner von moks", MoksPathQuery)) return;
        const std::string fileName = Field("filename");
        const std::string folder = MoksFolder(fileName);
        if (folder.empty()) {
            Obstacle("Aus der ersten Datei von moks (" + TrimBlanks(fileName) +
                     ") ergibt sich kein Ordner – die Dateien von moks prüfen");
            return;
        }
        const std::string dataFile = Moks1DataFile(folder);
        const std::string logFile = Moks1LogFile(folder);
        Ok("Ordner von moks: " + folder + "; ein Lauf legt " + dataFile + " und " + logFile + " an");
        if (Ask("Die Datenbank moks_1",
                "select count(*) as N from sys.databases where name = 'moks_1'")) {
            if (std::atoi(Field("N").c_str()) > 0)
                Obstacle(Moks1Obstacle());
            else
                Ok("Die Datenbank moks_1 besteht noch nicht");
        }
        if (!Ask("Die Dateien von moks_1",
                 "select f.physical_name, d.name as database_name from sys.master_files f join "
                 "sys.databases d on d.database_id = f.database_id where upper(f.physical_name) "
                 "in (upper('" + SqlLiteral(dataFile) + "'), upper('" + SqlLiteral(logFile) + "'))"))
            return;
        if (Query.Eof()) {
            Ok("Keine Datenbankdatei liegt unter diesen Pfaden");
            return;
        }
        for (; !Query.Eof(); Query.Next())
            Obstacle("Die Datei " + TrimBlanks(Field("physical_name")) + " gehört schon zur Datenbank " +
                     TrimBlanks(Field("database_name")) +
                     ": CREATE DATABASE moks_1 scheitert – diese Datenbank entfernen oder verlegen");
    }

    // moks_1 exists: a failed run's leftover, which /Repair+ removes, a moks_1 that no run of
    // this program made, which it never removes, or anything else.
    std::string Moks1Obstacle() {
        try {
            if (!HasRunMark(Query))
                return std::string("Die Datenbank moks_1 besteht schon und trägt nicht die Marke eines "
                                   "Laufs dieses Programms: ein Lauf scheitert bei CREATE DATABASE, "
                                   "/Repair+ entfernt sie nicht – ") + DropByHandAdvice;
            if (FindMoks1Leftover(Query).Provable)
                return "Die Datenbank moks_1 ist der Rest eines gescheiterten Laufs: ein Lauf "
                       "scheitert bei CREATE DATABASE – /Repair+ entfernt sie, dann den Lauf "
                       "wiederholen";
        } catch (const std::exception&) {
            // Unproved: the general advice stands.
        }
        return "Die Datenbank moks_1 besteht schon: ein Lauf scheitert bei CREATE DATABASE – ist "
               "moks schon umgebaut, ist nichts zu tun; sonst moks_1 sichern und entfernen";
    }

    void CheckTable() {
        if (!Ask("Die Tabelle TBLPROTOKOLLSUMMENWT",
                 "select type from moks.sys.objects where name = 'TBLPROTOKOLLSUMMENWT' and "
                 "schema_id = 1"))
            return;
        if (Query.Eof()) {
            Obstacle("moks.dbo.TBLPROTOKOLLSUMMENWT fehlt – die Datenbank der Anwendung prüfen");
            return;
        }
        const std::string type = TrimBlanks(Field("type"));
        if (type == "SN") {
            CheckSynonym();
            return;
        }
        if (type != "U") {
            Obstacle("moks.dbo.TBLPROTOKOLLSUMMENWT ist keine Tabelle (Typ " + type +
                     ") – ein Lauf kopiert nur eine Tabelle");
            return;
        }
        // Reading the rows would wait behind the session that holds the table.
        if (CheckColumns() && !TableHeld) CheckRows();
    }

    void CheckSynonym() {
        if (!Ask("Das Synonym TBLPROTOKOLLSUMMENWT",
                 "select base_object_name from moks.sys.synonyms where name = "
                 "'TBLPROTOKOLLSUMMENWT' and schema_id = 1"))
            return;
        const std::string target = Field("base_object_name");
        if (LowerCase(target).find("moks_1") != std::string::npos)
            Obstacle("moks ist schon umgebaut: TBLPROTOKOLLSUMMENWT ist ein Synonym für " + target +
                     " – ein weiterer Lauf ist weder nötig noch möglich");
        else
            Obstacle("moks.dbo.TBLPROTOKOLLSUMMENWT ist ein Synonym für " + target +
                     ", keine Tabelle – ein Lauf kopiert nur eine Tabelle");
    }

    // Exactly SUMMEID, NAEHRWERTCD, WERT in this order: the copy takes them with select *.
    bool CheckColumns() {
        if (!Ask("Die Spalten von TBLPROTOKOLLSUMMENWT",
                 "select COLUMN_NAME, DATA_TYPE, CHARACTER_MAXIMUM_LENGTH, IS_NULLABLE from "
                 "moks.INFORMATION_SCHEMA.COLUMNS "
                 "where TABLE_SCHEMA = 'dbo' and TABLE_NAME = 'TBLPROTOKOLLSUMMENWT' order by "
                 "ORDINAL_POSITION"))
            return false;
        std::vector<TColumn> columns;
        for (; !Query.Eof(); Query.Next()) {
            TColumn column{TrimBlanks(Field("COLUMN_NAME")), LowerCase(TrimBlanks(Field("DATA_TYPE"))),
                           std::string(), TrimBlanks(Field("IS_NULLABLE")) == "YES"};
            const std::string length = TrimBlanks(Field("CHARACTER_MAXIMUM_LENGTH"));
            column.Declared = column.Type + (length.empty() ? "" : length == "-1" ? "(max)" : "(" + length + ")");
            columns.push_back(column);
        }
        std::string list;
        for (const TColumn& column : columns)
            list += (list.empty() ? "" : ", ") + column.Name + " " + column.Declared;
        const char* const expected[] = {"SUMMEID", "NAEHRWERTCD", "WERT"};
        bool namesFit = columns.size() == 3;
        for (std::size_t i = 0; namesFit && i < 3; ++i)
            namesFit = LowerCase(columns[i].Name) == LowerCase(expected[i]);
        if (!namesFit) {
            Obstacle("TBLPROTOKOLLSUMMENWT hat die Spalten " + list +
                     "; die Kopie nimmt mit select * genau SUMMEID, NAEHRWERTCD, WERT in dieser "
                     "Reihenfolge – die Tabelle zuerst angleichen");
            return false;
        }
        bool typesFit = true;
        if (!isWholeNumberType(columns[0].Type) || columns[0].Nullable) {
            Obstacle("SUMMEID ist " + columns[0].Declared + (columns[0].Nullable ? " NULL" : "") +
                     "; die Kopie braucht eine ganze Zahl (int) ohne NULL – die Spalte angleichen");
            typesFit = false;
        }
        if (!isCharacterType(columns[1].Type) || columns[1].Nullable) {
            Obstacle("NAEHRWERTCD ist " + columns[1].Declared + (columns[1].Nullable ? " NULL" : "") +
                     "; die Kopie braucht Text (varchar(10)) ohne NULL – die Spalte angleichen");
            typesFit = false;
        }
        if (!isNumberType(columns[2].Type)) {
            Obstacle("WERT ist " + columns[2].Declared +
                     "; die Kopie braucht eine Zahl (float) – die Spalte angleichen");
            typesFit = false;
        }
        if (typesFit) Ok("TBLPROTOKOLLSUMMENWT hat die Spalten " + list);
        return true;
    }

    // Reads the whole table twice: its size and longest code, then a pair the copy's primary
    // key would refuse (compared as the new key compares: in the old column's collation).
    void CheckRows() {
        if (Ask("Die Zeilen von TBLPROTOKOLLSUMMENWT",
                std::string("select count_big(*) as N, max(len(NAEHRWERTCD)) as Widest from ") + Table)) {
            const std::string rows = TrimBlanks(Field("N"));
            const int widest = std::atoi(Field("Widest").c_str());
            if (widest > 10)
                Obstacle("NAEHRWERTCD hat Werte mit bis zu " + std::to_string(widest) +
                         " Zeichen; die Kopie nimmt höchstens 10 – diese Werte kürzen");
            Ok("TBLPROTOKOLLSUMMENWT hat " + rows + " Zeilen" +
               (widest <= 10 ? ", kein NAEHRWERTCD länger als 10 Zeichen" : ""));
        }
        if (!Ask("Die Schlüssel von TBLPROTOKOLLSUMMENWT",
                 std::string("select top 1 SUMMEID, min(NAEHRWERTCD) as NAEHRWERTCD, count(*) as N from ") +
                     Table +
                     " group by SUMMEID, NAEHRWERTCD collate " + KeyCollation + " having "
                     "count(*) > 1 order by SUMMEID, min(NAEHRWERTCD)"))
            return;
        KeysRead = true;
        DuplicateFound = !Query.Eof();
        if (Query.Eof())
            Ok("Kein Paar (SUMMEID, NAEHRWERTCD) kommt doppelt vor");
        else
            Obstacle("Das Paar (SUMMEID, NAEHRWERTCD) = (" + TrimBlanks(Field("SUMMEID")) + ", '" +
                     TrimBlanks(Field("NAEHRWERTCD")) + "') kommt " + TrimBlanks(Field("N")) +
                     "-mal vor; der neue Primärschlüssel nimmt es nur einmal – die Dubletten "
                     "bereinigen");
    }

    // moks_1 gets Moks1Collation; the new key keeps the old column's collation, so that the
    // application's comparisons with moks's other tables stay as they were.
    void CheckCollations() {
        if (!Ask("Die Sortierfolgen von moks",
                 "select cast(databasepropertyex('moks', 'Collation') as nvarchar(128)) as MoksCollation, "
                 "(select collation_name from moks.sys.columns where object_id = "
                 "object_id('moks.dbo.TBLPROTOKOLLSUMMENWT') and name = 'NAEHRWERTCD') as KeyCollation"))
            return;
        const std::string moks = TrimBlanks(Field("MoksCollation"));
        const std::string column = TrimBlanks(Field("KeyCollation"));
        if (!column.empty() && !IsCollationName(column)) {
            Obstacle(CollationRefusal(column) + " – ein Lauf bricht vor dem ersten Batch ab");
            return;
        }
        std::string text = "Sortierfolgen: moks " + moks;
        if (!column.empty()) text += ", NAEHRWERTCD " + column;
        text += std::string("; ein Lauf legt moks_1 mit ") + Moks1Collation + " an";
        if (!column.empty()) {
            KeyCollation = column;
            text += "; NAEHRWERTCD in TBLPROTOKOLLSUMMENWT_1 bekommt " + column +
                    ", Vergleiche mit den anderen Tabellen von moks bleiben, wie sie sind";
        }
        Ok(text);
    }

    // What hangs on the old table goes with DROP TABLE, and the application then reaches the
    // copy in moks_1 through the synonym: asked only while TBLPROTOKOLLSUMMENWT is a table.
    void CheckWhatTheSwitchLeaves() {
        if (!Ask("Die Tabelle TBLPROTOKOLLSUMMENWT in moks.sys.tables",
                 "select count(*) as N from moks.sys.tables where name = 'TBLPROTOKOLLSUMMENWT' and "
                 "schema_id = 1") ||
            std::atoi(TrimBlanks(Field("N")).c_str()) == 0)
            return;
        CheckForeignKeys();
        CheckTriggers();
        CheckGrantsOnTable();
        CheckLoginsWithoutMoks1User();
        CheckOnlineRun();
    }

    // Whether the online run (/Online+) can go here. Asked for it, what stands in its way is an
    // obstacle; otherwise one line says whether it could, and no answer stops the run.
    void CheckOnlineRun() {
        const bool asked = OnlineSetting();
        std::vector<std::string> against;
        std::vector<std::string> risks;
        // A question the server cannot answer is a reason of its own.
        auto ask = [&](const std::string& what, const std::string& sql, std::vector<std::string>* reasons = nullptr) {
            return Send(sql, true, [&](const std::exception& e) {
                (reasons ? *reasons : against).push_back(what + " nicht prüfbar (" + messageOf(e) + ")");
            });
        };
        if (ask("Reste eines Online-Laufs:", OnlineLeftoverQuery()) && std::atoi(TrimBlanks(Field("N")).c_str()) > 0)
            against.push_back(std::string("moks enthält noch Trigger oder Änderungstabellen eines Online-Laufs (") +
                              OnlineTriggerName + ", " + OnlineChangeTable + ") – /Repair+ entfernt sie");
        if (DuplicateFound)
            against.push_back("der Schlüssel (SUMMEID, NAEHRWERTCD) ist nicht eindeutig");
        if (ask("Der eindeutige Index:",
                std::string("select count(*) as N from moks.sys.indexes where object_id = object_id('") + Table +
                    "') and (is_unique = 1 or is_primary_key = 1)") &&
            std::atoi(TrimBlanks(Field("N")).c_str()) == 0)
            risks.push_back(std::string("kein eindeutiger Index auf TBLPROTOKOLLSUMMENWT") +
                            (KeysRead && !DuplicateFound ? " (heute keine Dublette)" : "") +
                            ": legt die Anwendung während des Laufs eine Dublette an, scheitert der Lauf am "
                            "neuen Primärschlüssel, moks behält seine Tabelle");
        bool nested = true;
        if (ask("Die Serveroption nested triggers:",
                "select cast(value_in_use as int) as Nested from sys.configurations where name = 'nested triggers'",
                &risks) &&
            !Query.Eof())
            nested = TrimBlanks(Field("Nested")) != "0";
        if (!nested)
            risks.push_back("die Serveroption nested triggers ist 0: Schreibt ein anderer Trigger in "
                            "TBLPROTOKOLLSUMMENWT, hält der Trigger des Online-Laufs das nicht fest");
        if (ask("Die INSTEAD OF-Trigger:",
                std::string("select name as TriggerName from moks.sys.triggers where parent_id = object_id('") +
                    Table + "') and is_instead_of_trigger = 1 order by name")) {
            int count = 0;
            const std::string triggers = List("TriggerName", count);
            if (count > 0 && !nested)
                against.push_back("der INSTEAD OF-Trigger " + triggers + " schreibt in die Tabelle, und bei "
                                  "nested triggers 0 feuert der Trigger des Online-Laufs dabei nicht");
        }
        if (ask("Die Rechte des Online-Laufs:",
                std::string("use moks;select has_perms_by_name('dbo.TBLPROTOKOLLSUMMENWT', 'OBJECT', 'ALTER') as "
                            "AlterTable, has_perms_by_name('moks', 'DATABASE', 'CREATE TABLE') as CreateTable, "
                            "has_perms_by_name('dbo', 'SCHEMA', 'ALTER') as AlterSchema;"))) {
            if (!isOne(Field("AlterTable")) && !isOne(Field("AlterSchema")))
                against.push_back("die Anmeldung darf keinen Trigger auf TBLPROTOKOLLSUMMENWT anlegen (ALTER auf "
                                  "die Tabelle)");
            if (!isOne(Field("CreateTable")) || !isOne(Field("AlterSchema")))
                against.push_back("die Anmeldung darf in moks keine Tabelle anlegen (CREATE TABLE und ALTER auf "
                                  "das Schema dbo)");
        }
        std::string reasons;
        for (const std::string& reason : against) reasons += (reasons.empty() ? "" : "; ") + reason;
        std::string riskText;
        for (const std::string& risk : risks) riskText += (riskText.empty() ? "" : "; ") + risk;
        if (against.empty()) {
            Ok("Ein Online-Lauf (/Online+) ist hier möglich: nur die Umschaltung hält die Tabelle. TRUNCATE "
               "TABLE und BULK INSERT oder bcp ohne FIRE_TRIGGERS sieht sein Trigger nicht, eine Anweisung mit "
               "OUTPUT ohne INTO scheitert während des Laufs (334)");
            if (!riskText.empty() && asked)
                Warn("Online-Lauf: " + riskText);
            else if (!riskText.empty())
                Ok("Online-Lauf: " + riskText);
        } else if (asked) {
            Obstacle("Ein Online-Lauf (/Online+) ist hier nicht möglich: " + reasons);
        } else {
            Ok("Ein Online-Lauf (/Online+) wäre hier nicht möglich: " + reasons);
        }
    }

    // A foreign key of another table that references the old table makes DROP TABLE fail (3726):
    // the switch-over stops and rolls the copy back.
    void CheckForeignKeys() {
        if (!Ask("Die Fremdschlüssel auf TBLPROTOKOLLSUMMENWT",
                 std::string("select f.name as KeyName, t.name as TableName from moks.sys.foreign_keys f "
                             "join moks.sys.objects t on t.object_id = f.parent_object_id where "
                             "f.referenced_object_id = object_id('") +
                     Table + "') and f.parent_object_id <> f.referenced_object_id order by f.name"))
            return;
        for (; !Query.Eof(); Query.Next()) {
            const std::string key = TrimBlanks(Field("KeyName"));
            const std::string table = TrimBlanks(Field("TableName"));
            Obstacle("Der Fremdschlüssel " + key + " der Tabelle " + table +
                     " verweist auf TBLPROTOKOLLSUMMENWT: DROP TABLE scheitert (3726), ein Lauf hält "
                     "bei der Umschaltung an und rollt die Kopie zurück, moks behält seine Tabelle – "
                     "den Fremdschlüssel vorher entfernen (ALTER TABLE " + table + " DROP CONSTRAINT " +
                     key + "); auf ein Synonym kann keiner verweisen");
        }
    }

    void CheckTriggers() {
        if (!Ask("Die Trigger auf TBLPROTOKOLLSUMMENWT",
                 std::string("select name as TriggerName from moks.sys.triggers where parent_id = "
                             "object_id('") + Table + "') order by name"))
            return;
        int count = 0;
        const std::string triggers = List("TriggerName", count);
        if (count == 1)
            Warn("Der Trigger " + triggers + " auf TBLPROTOKOLLSUMMENWT geht mit DROP TABLE "
                 "verloren: nach dem Lauf feuert er nicht mehr, ein Synonym trägt keine Trigger – "
                 "ihn danach auf moks_1.dbo.TBLPROTOKOLLSUMMENWT_1 neu anlegen");
        else if (count > 1)
            Warn("Die Trigger " + triggers + " auf TBLPROTOKOLLSUMMENWT gehen mit DROP TABLE "
                 "verloren: nach dem Lauf feuern sie nicht mehr, ein Synonym trägt keine Trigger – "
                 "sie danach auf moks_1.dbo.TBLPROTOKOLLSUMMENWT_1 neu anlegen");
    }

    // dbo and moksuser keep everything: moksuser owns moks_1.
    void CheckGrantsOnTable() {
        if (!Ask("Die Rechte auf TBLPROTOKOLLSUMMENWT",
                 std::string("select g.name as Grantee, p.state_desc as State, p.permission_name as "
                             "Permission from moks.sys.database_permissions p join "
                             "moks.sys.database_principals g on g.principal_id = "
                             "p.grantee_principal_id where p.class = 1 and p.major_id = object_id('") +
                     Table + "') and g.name not in ('dbo', 'moksuser') order by g.name, "
                             "p.permission_name"))
            return;
        std::string grants;
        std::string grantee;
        for (; !Query.Eof(); Query.Next()) {
            const std::string name = TrimBlanks(Field("Grantee"));
            const std::string state = TrimBlanks(Field("State"));
            const std::string permission = (state == "DENY" ? "DENY " : "") + TrimBlanks(Field("Permission"));
            grants += name == grantee ? ", " + permission : (grants.empty() ? "" : "; ") + name + ": " + permission;
            grantee = name;
        }
        if (!grants.empty())
            Warn("Die Rechte auf TBLPROTOKOLLSUMMENWT (" + grants + ") gehen mit DROP TABLE verloren "
                 "– sie nach dem Lauf in moks_1 auf TBLPROTOKOLLSUMMENWT_1 neu vergeben");
    }

    // moks_1's only user is its owner moksuser: any other login that is no sysadmin meets 916
    // through the synonym, whatever it may do in moks, its owner (dbo there) included.
    void CheckLoginsWithoutMoks1User() {
        if (!Ask("Die Benutzer von moks",
                 "select l.name as LoginName, u.name as UserName from moks.sys.database_principals u "
                 "join sys.server_principals l on l.sid = u.sid where u.type in ('S', 'U', 'G') and "
                 "u.principal_id > 4 and l.name <> 'moksuser' and is_srvrolemember('sysadmin', "
                 "l.name) = 0 union select suser_sname(d.owner_sid), 'dbo' from sys.databases d "
                 "where d.name = 'moks' and suser_sname(d.owner_sid) <> 'moksuser' and "
                 "is_srvrolemember('sysadmin', suser_sname(d.owner_sid)) = 0 order by LoginName"))
            return;
        std::string logins;
        int count = 0;
        for (; !Query.Eof(); Query.Next(), ++count) {
            const std::string login = TrimBlanks(Field("LoginName"));
            const std::string user = TrimBlanks(Field("UserName"));
            logins += (logins.empty() ? "" : ", ") + login + (LowerCase(user) == LowerCase(login) ? "" : " (Benutzer " + user + ")");
        }
        const std::string advice = " den Zugriff auf die Tabelle – nach dem Lauf in moks_1 Benutzer anlegen und die "
                                   "Rechte auf TBLPROTOKOLLSUMMENWT_1 geben, oder die Anwendung als moksuser anmelden";
        if (count == 1)
            Warn("Die Anmeldung " + logins + " hat in moks einen Benutzer, in moks_1 keinen: nach der "
                 "Umschaltung scheitert sie am Synonym TBLPROTOKOLLSUMMENWT mit 916 und verliert" + advice);
        else if (count > 1)
            Warn("Die Anmeldungen " + logins + " haben in moks einen Benutzer, in moks_1 keinen: nach "
                 "der Umschaltung scheitern sie am Synonym TBLPROTOKOLLSUMMENWT mit 916 und verlieren" + advice);
    }

    // The values of a column over the remaining rows, joined by ", "; Count receives how many.
    std::string List(const std::string& column, int& Count) {
        std::string list;
        for (Count = 0; !Query.Eof(); Query.Next(), ++Count) list += (list.empty() ? "" : ", ") + TrimBlanks(Field(column));
        return list;
    }

    void CheckRightsInMoks() {
        if (!Ask("Die Rechte in moks",
                 "use moks;select has_perms_by_name('dbo', 'SCHEMA', 'ALTER') as AlterSchema, "
                 "has_perms_by_name('dbo.TBLPROTOKOLLSUMMENWT', 'OBJECT', 'CONTROL') as ControlTable, "
                 "has_perms_by_name('moks', 'DATABASE', 'CREATE SYNONYM') as CreateSynonym;"))
            return;
        const bool alterSchema = isOne(Field("AlterSchema"));
        const bool mayDrop = alterSchema || isOne(Field("ControlTable"));
        const bool maySynonym = alterSchema && isOne(Field("CreateSynonym"));
        if (mayDrop && maySynonym) {
            Ok("Die Anmeldung darf in moks die Tabelle löschen und ein Synonym anlegen");
            return;
        }
        if (!mayDrop)
            Obstacle("Die Anmeldung darf TBLPROTOKOLLSUMMENWT in moks nicht löschen – ALTER auf "
                     "das Schema dbo gewähren oder mit einer anderen Anmeldung laufen");
        if (!maySynonym)
            Obstacle("Die Anmeldung darf in moks kein Synonym anlegen – CREATE SYNONYM und ALTER "
                     "auf das Schema dbo gewähren oder mit einer anderen Anmeldung laufen");
    }

    void CheckRightToCreate() {
        if (!Ask("Das Recht, Datenbanken anzulegen",
                 "select has_perms_by_name(null, null, 'CREATE ANY DATABASE') as CreateDatabase"))
            return;
        if (isOne(Field("CreateDatabase")))
            Ok("Die Anmeldung darf Datenbanken anlegen");
        else
            Obstacle("Die Anmeldung darf keine Datenbanken anlegen – die Rolle dbcreator gewähren "
                     "oder mit einer anderen Anmeldung laufen");
    }

    // sp_changedbowner gives moks_1 an owner without a user in it: that needs CONTROL SERVER,
    // which of the fixed server roles only sysadmin has.
    void CheckServerRole() {
        if (LoginAnswered && !Sysadmin)
            Obstacle("Die Anmeldung ist nicht sysadmin: sp_changedbowner braucht für den neuen "
                     "Besitzer von moks_1 CONTROL SERVER – mit sa oder einer Anmeldung der Rolle "
                     "sysadmin laufen");
    }

    // Azure SQL Database takes no USE of another database; a managed instance no SET RECOVERY
    // SIMPLE. Both stop a run.
    void CheckEdition() {
        if (!Ask("Die Art des Servers",
                 "select cast(serverproperty('EngineEdition') as int) as EngineEdition"))
            return;
        const int edition = std::atoi(TrimBlanks(Field("EngineEdition")).c_str());
        if (edition == 5)
            Obstacle("Der Server ist Azure SQL Database (EngineEdition 5): dort wechselt USE die "
                     "Datenbank nicht, ein Lauf scheitert – auf SQL Server oder einer Managed "
                     "Instance laufen");
        else if (edition == 8)
            Obstacle("Der Server ist eine Azure SQL Managed Instance (EngineEdition 8): sie nimmt "
                     "SET RECOVERY SIMPLE nicht an, ein Lauf scheitert bei den Optionen von moks_1");
    }

    // Only a lock held long stops a run. The copy's TABLOCKX waits for every other lock on the
    // table (IS, S, IX, ...), the switch-over's DROP TABLE for a NOLOCK reader's Sch-S as well; a
    // lock of a statement that runs for a moment is gone before either waits long, and counting
    // it would make the verdict on a busy site a matter of chance. A lock is held long when its
    // session's transaction, or the statement it runs now, began LongHoldSeconds ago or earlier.
    void CheckOpenTransactions() {
        const std::string what = "Die Sperren auf TBLPROTOKOLLSUMMENWT";
        if (IsCancelled()) throw ECheckCancelled();
        try {
            Query.SetSQL(LockHoldersQuery());
            Query.Open();
        } catch (const std::exception& e) {
            if (IsCancelled()) throw;
            if (!IsServerStateRefused(e)) {
                Obstacle(what + ": nicht prüfbar (" + messageOf(e) +
                         ") – Rechte der Anmeldung prüfen und die Prüfung wiederholen");
                return;
            }
            // No obstacle, since none is known, but no silent pass either.
            Findings.push_back({false,
                                what + ": nicht prüfbar, der Anmeldung fehlt VIEW SERVER STATE (ab SQL Server "
                                "2022 VIEW SERVER PERFORMANCE STATE), ohne das der Server sys.dm_tran_locks "
                                "nicht zeigt – ob eine lange Transaktion oder ein langer NOLOCK-Leser die Kopie "
                                "oder die Umschaltung aufhielte, bleibt offen; das Recht gewähren (GRANT VIEW "
                                "SERVER STATE TO …) oder mit einer Anmeldung der Rolle sysadmin prüfen",
                                true});
            return;
        }
        std::vector<std::string> holders;  // sessions already named
        int brief = 0;
        for (; !Query.Eof(); Query.Next()) {
            const std::string session = TrimBlanks(Field("SessionId"));
            const std::string mode = TrimBlanks(Field("LockMode"));
            const int inTransaction = SecondsIn("TransactionSeconds");
            const int inStatement = SecondsIn("StatementSeconds");
            const int held = std::max(inTransaction, inStatement);
            if (held < LongHoldSeconds) {
                ++brief;
                continue;
            }
            if (std::find(holders.begin(), holders.end(), session) != holders.end()) continue;
            holders.push_back(session);
            const std::string who = "Sitzung " + session + " (Anmeldung " + OrUnknown(Field("LoginName")) +
                                    ", Rechner " + OrUnknown(Field("HostName")) + ", Programm " +
                                    OrUnknown(Field("ProgramName")) + ")";
            const std::string since = inTransaction >= inStatement
                                          ? "in einer seit " + std::to_string(held) + " s offenen Transaktion"
                                          : "mit einer seit " + std::to_string(held) + " s laufenden Anweisung";
            if (mode == "Sch-S") {
                Obstacle(who + " hält TBLPROTOKOLLSUMMENWT " + since +
                         " mit einer Schemastabilitätssperre (Sch-S) eines Lesers, auch mit NOLOCK: die "
                         "Umschaltung (DROP TABLE) würde auf sie warten und nach SwitchLockTimeout scheitern, "
                         "die Kopie würde zurückgerollt – die Abfrage enden lassen oder in einer ruhigen Stunde "
                         "laufen");
            } else {
                TableHeld = true;
                Obstacle(who + " hält TBLPROTOKOLLSUMMENWT " + since + " gesperrt (" + mode +
                         "): die Kopie würde auf sie warten und nach CopyLockTimeout scheitern – die "
                         "Transaktion abschließen lassen (oder die Sitzung beenden, KILL " + session +
                         ") oder in einer ruhigen Stunde laufen");
            }
        }
        if (holders.empty())
            Ok("Keine andere Sitzung hält TBLPROTOKOLLSUMMENWT länger als " +
               std::to_string(LongHoldSeconds) + " s gesperrt" +
               (brief > 0 ? " (" + std::to_string(brief) +
                                " kurze Sperren laufender Anweisungen halten einen Lauf nicht auf)"
                          : std::string()));
    }

    // Every other session's granted lock on the table, with who holds it and for how long its
    // transaction and its running statement have gone on (NULL where it has none); of one
    // session's locks, one that stops the copy comes before its Sch-S, and names the session.
    static std::string LockHoldersQuery() {
        return std::string(
                   "select l.request_session_id as SessionId, l.request_mode as LockMode, s.login_name as "
                   "LoginName, s.host_name as HostName, s.program_name as ProgramName, (select "
                   "datediff(second, min(t.transaction_begin_time), getdate()) from "
                   "sys.dm_tran_session_transactions st join sys.dm_tran_active_transactions t on "
                   "t.transaction_id = st.transaction_id where st.session_id = l.request_session_id) as "
                   "TransactionSeconds, (select datediff(second, min(r.start_time), getdate()) from "
                   "sys.dm_exec_requests r where r.session_id = l.request_session_id) as StatementSeconds "
                   "from sys.dm_tran_locks l left join sys.dm_exec_sessions s on s.session_id = "
                   "l.request_session_id where l.resource_type = 'OBJECT' and l.request_status = 'GRANT' "
                   "and l.resource_database_id = db_id('moks') and l.resource_associated_entity_id = "
                   "object_id('") +
               Table +
               "') and l.request_session_id <> @@spid order by l.request_session_id, case l.request_mode when "
               "'Sch-S' then 1 else 0 end";
    }

    // SQL Server refuses its server-wide views with 300 ("VIEW SERVER STATE permission was
    // denied on object 'server', database 'master'.") and then 297.
    static bool IsServerStateRefused(const std::exception& e) {
        return HasServerError(e, 300) || HasServerError(e, 297);
    }

    int SecondsIn(const std::string& field) const {
        const std::string value = TrimBlanks(Field(field));
        return value.empty() ? -1 : std::atoi(value.c_str());
    }

    static std::string OrUnknown(const std::string& value) {
        const std::string text = TrimBlanks(value);
        return text.empty() ? std::string("unbekannt") : text;
    }

    // Information only: readers under READ_COMMITTED_SNAPSHOT are not held by the copy's lock.
    void CheckReadCommittedSnapshot() {
        if (!Ask("READ_COMMITTED_SNAPSHOT von moks",
                 "select is_read_committed_snapshot_on as Rcsi from sys.databases where name = "
                 "'moks'"))
            return;
        if (!Query.Eof() && isOne(Field("Rcsi")))
            Ok("READ_COMMITTED_SNAPSHOT ist in moks an: Leser der Anwendung warten während der "
               "Kopie nicht, Schreiber schon");
    }

    // The free space of the volume that holds moks's first data file, where a run creates
    // moks_1 (the folder comes from that file), against what the run's one transaction needs
    // (SpaceNeed.h). Only SQL Server 2008 R2 SP1 and later name the free space of a volume; too
    // little is a warning, as the need is an estimate and a run that runs out rolls back whole.
    void CheckFreeSpace() {
        bool refused = false;
        std::string free, volume, file, reserved;
        if (Look("select top 1 f.physical_name as PhysicalName, v.volume_mount_point as Volume, "
                 "cast(v.available_bytes / 1048576 as bigint) as FreeMB from sys.master_files f cross "
                 "apply sys.dm_os_volume_stats(f.database_id, f.file_id) v where f.database_id = "
                 "db_id('moks') and f.type = 0 order by f.file_id",
                 refused) &&
            !Query.Eof()) {
            free = TrimBlanks(Field("FreeMB"));
            volume = TrimBlanks(Field("Volume"));
            file = TrimBlanks(Field("PhysicalName"));
        }
        if (Look(std::string("select sum(reserved_page_count) * 8 as ReservedKB from "
                             "moks.sys.dm_db_partition_stats where object_id = object_id('") +
                     Table + "')",
                 refused) &&
            !Query.Eof())
            reserved = TrimBlanks(Field("ReservedKB"));
        const TSpaceNeed need = RunSpaceNeed(std::atoll(reserved.c_str()));
        const std::string needed =
            reserved.empty() ? "mindestens " + std::to_string(need.Total()) +
                                   " MB für die Dateien von moks_1, bei einer großen Tabelle etwa das "
                                   "Sechsfache der Größe von TBLPROTOKOLLSUMMENWT"
                             : "etwa " + std::to_string(need.Total()) + " MB: " + need.Words();
        if (free.empty()) {
            Ok("Den freien Platz im Ordner von moks " +
               std::string(refused ? "darf diese Anmeldung nicht sehen (VIEW SERVER STATE fehlt)"
                                   : "nennt dieser Server nicht (sys.dm_os_volume_stats, ab SQL Server "
                                     "2008 R2 SP1)") +
               "; ein Lauf braucht dort " + needed);
            return;
        }
        const std::string text = "Der Lauf braucht im Ordner von moks " + needed + "; frei sind " + free +
                                 " MB auf " + volume + " (dem Laufwerk der ersten Datei von moks, " + file + ")";
        if (std::atoll(free.c_str()) >= need.Total())
            Ok(text);
        else
            Findings.push_back({false,
                                text + " – zu wenig: ein Lauf bräche ab, sobald moks_1 nicht mehr wachsen kann, "
                                "und rollte alles zurück; Platz schaffen oder die Dateien von moks verlegen",
                                true});
    }

    // Runs a query whose failure is no finding of its own: false when the server cannot answer,
    // and Refused set when it refuses the login its server-wide views.
    bool Look(const std::string& sql, bool& Refused) {
        return Send(sql, true, [&](const std::exception& e) { Refused = Refused || IsServerStateRefused(e); });
    }

    // Which state the server is in for /Undo+, whether it may take the run back, and the log
    // space in moks its one transaction needs. Information only: nothing of it stops a run.
    void CheckUndo() {
        if (IsCancelled()) throw ECheckCancelled();
        TUndoState state;
        try {
            // While a run of this program goes on, what the server holds is its middle, not a state.
            Query.SetSQL(std::string("use master; select applock_test('public', N'") + RunLockResource +
                         "', 'Exclusive', 'Session') as Free;");
            Query.Open();
            if (!Query.Eof() && !isOne(Field("Free"))) {
                Ok("Rücknahme (/Undo+) jetzt nicht möglich: ein Lauf, eine Reparatur oder eine Rücknahme dieses "
                   "Programms läuft gerade – ihr Ende abwarten und die Prüfung wiederholen");
                return;
            }
            state = FindUndoState(Query);
        } catch (const std::exception& e) {
            if (IsCancelled()) throw;
            Findings.push_back({false, "Ob /Undo+ moks zur Tabelle zurückführen kann, ließ sich nicht prüfen (" +
                                           (IsLockTimeout(e) ? "eine Sperre blieb länger als " +
                                                                   std::to_string(LookingLockWaitSeconds) + " s bestehen"
                                                             : messageOf(e)) + ")", true});
            return;
        }
        if (!state.Possible()) {
            Ok("Rücknahme (/Undo+) nicht möglich: " + state.Reason);
            return;
        }
        Ok("Rücknahme (/Undo+) möglich: " + state.Reason + (state.Rows.empty() ? "" : " (" + state.Rows + " Zeilen)") +
           "; sie macht daraus wieder eine Tabelle in moks und entfernt moks_1");
        std::string usedKB;
        try {
            Query.SetSQL("select sum(reserved_page_count) * 8 as UsedKB from "
                         "moks_1.sys.dm_db_partition_stats where object_id = "
                         "object_id('moks_1.dbo.TBLPROTOKOLLSUMMENWT_1')");
            Query.Open();
            if (!Query.Eof()) usedKB = TrimBlanks(Field("UsedKB"));
        } catch (const std::exception&) {
            if (IsCancelled()) throw;
            // The server cannot tell: the line below says so.
        }
        // A fully logged copy writes the rows and both indexes once into the log and keeps as
        // much again in reserve for a rollback, all in one transaction.
        if (usedKB.empty()) {
            Ok("Wie viel Protokoll die Rücknahme in moks braucht, nennt dieser Server nicht "
               "(sys.dm_db_partition_stats): etwa das Doppelte der Größe von "
               "moks_1.dbo.TBLPROTOKOLLSUMMENWT_1 mit ihren Indizes, in einer Transaktion");
            return;
        }
        // Whole megabytes, rounded up: a small table still needs some log.
        const long long neededMB = std::max(1LL, (2 * std::atoll(usedKB.c_str()) + 1023) / 1024);
        Ok("Die Rücknahme braucht im Protokoll von moks etwa " + std::to_string(neededMB) +
           " MB in einer Transaktion (" + usedKB +
           " KB Zeilen und Indizes von moks_1.dbo.TBLPROTOKOLLSUMMENWT_1, geschrieben und für ein "
           "Zurückrollen vorgehalten)");
    }

    void CheckMoksUser() {
        if (!Ask("Der Login moksuser",
                 "select count(*) as N from sys.server_principals where name = 'moksuser'"))
            return;
        if (std::atoi(Field("N").c_str()) > 0)
            Ok("Der Login moksuser besteht");
        else
            Obstacle(std::string("Der Login moksuser fehlt") +
                     (Sysadmin ? "" : " (oder diese Anmeldung sieht ihn nicht)") +
                     ": ein Lauf scheitert bei sp_changedbowner – den Login moksuser anlegen");
    }

    // moks_1 is a copy of model. Batch 3 hands the schemas and roles of model's moksuser to dbo
    // and drops that user; a grant it made, an object or a key it owns makes DROP USER fail and
    // stops the run there. Nothing is said where model has no such user.
    void CheckModelUser() {
        const std::string owner =
            " join model.sys.database_principals p on p.principal_id = x.";
        const std::string named = " where p.name = 'moksuser'";
        auto count = [&](const std::string& view, const std::string& column) {
            return "(select count(*) from model.sys." + view + " x" + owner + column + named + ")";
        };
        if (!Ask("Der Benutzer moksuser in model",
                 "select (select count(*) from model.sys.database_principals where name = "
                 "'moksuser') as Users, " + count("schemas", "principal_id") + " as Schemas, " +
                     count("database_principals", "owning_principal_id") + " as Roles, " +
                     count("database_permissions", "grantor_principal_id") + " as Grants, " +
                     count("objects", "principal_id") + " as Objects, " +
                     count("certificates", "principal_id") + " + " +
                     count("asymmetric_keys", "principal_id") + " + " +
                     count("symmetric_keys", "principal_id") + " as Keys"))
            return;
        auto number = [&](const char* field) { return std::atoi(TrimBlanks(Field(field)).c_str()); };
        if (number("Users") == 0) return;
        const int schemas = number("Schemas");
        const int roles = number("Roles");
        const int grants = number("Grants");
        const int objects = number("Objects");
        const int keys = number("Keys");
        const std::string inherited = "model hat einen Benutzer moksuser, den jede neue Datenbank erbt";
        const std::string stops = ": DROP USER scheitert in moks_1, ein Lauf hält bei Batch 3 an und "
                                  "ändert dort nichts";
        if (grants > 0)
            Obstacle(inherited + "; er hat " + std::to_string(grants) +
                     " Rechte vergeben (GRANT/DENY)" + stops +
                     " – in model diese Rechte widerrufen (sys.database_permissions, "
                     "grantor_principal_id) und von dbo neu vergeben lassen");
        if (objects > 0)
            Obstacle(inherited + "; er besitzt " + std::to_string(objects) + " Objekte" + stops +
                     " – in model ALTER AUTHORIZATION ON OBJECT::… TO SCHEMA OWNER");
        if (keys > 0)
            Obstacle(inherited + "; er besitzt " + std::to_string(keys) +
                     " Zertifikate oder Schlüssel" + stops +
                     " – in model ALTER AUTHORIZATION ON CERTIFICATE::… (ASYMMETRIC KEY::…, "
                     "SYMMETRIC KEY::…) TO dbo");
        if (grants + objects + keys > 0) return;
        if (schemas + roles > 0)
            Ok(inherited + "; er besitzt " + std::to_string(schemas) + " Schemas und " +
               std::to_string(roles) + " Rollen: ein Lauf übergibt sie in moks_1 an dbo und "
               "entfernt den Benutzer");
        else
            Ok(inherited + "; er besitzt nichts: ein Lauf entfernt ihn aus moks_1");
    }

    TADOQuery& Query;
    const TCheckLogin& Login;
    const std::function<bool()>& Cancelled;
    bool Sysadmin = false;
    bool LoginAnswered = false;
    bool TableHeld = false;  // another session holds TBLPROTOKOLLSUMMENWT long, in a way the copy waits for
    std::string KeyCollation = Moks1Collation;  // what the new key will compare by
    bool KeysRead = false;        // the pairs of the key were read for duplicates
    bool DuplicateFound = false;  // ... and one occurs twice
    std::vector<TCheckFinding> Findings;
};

}  // namespace

std::string TCheckFinding::Line() const {
    return (Blocking ? "HINDERNIS: " : Warning ? "WARNUNG: " : "OK: ") + Text;
}

std::string LoginAttemptText(int Attempt) {
    switch (Attempt) {
        case 1: return "User und Password";
        case 2: return "User und Password entschlüsselt";
        case 3: return "sa mit AdminPassword";
        case 4: return "Windows-Anmeldung, SSPI";
        case 5: return "Windows-Anmeldung";
        default: return "keine";
    }
}

std::vector<TCheckFinding> CheckServer(TADOQuery& Query, const TCheckLogin& Login,
                                       const std::function<bool()>& Cancelled) {
    return TServerCheck(Query, Login, Cancelled).Run();
}

TCheckFinding CheckVerdict(const std::vector<TCheckFinding>& Findings) {
    int obstacles = 0;
    for (const TCheckFinding& finding : Findings)
        if (finding.Blocking) ++obstacles;
    if (obstacles == 0) return {false, "Ein Lauf würde durchgehen."};
    return {true, std::to_string(obstacles) +
                      (obstacles == 1 ? " Hindernis steht" : " Hindernisse stehen") +
                      " einem Lauf im Weg; er würde scheitern."};
}
