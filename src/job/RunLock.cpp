// The application lock of a run, a repair or an undo, and the run's mark on moks_1.
#include "job/RunLock.h"

#include <cstdlib>

#include "platform/TextCase.h"
#include "data/ADODB.h"

std::string RunLockStatement() {
    // The explicit time-out matters: without it sp_getapplock waits as long as the session's
    // LOCK_TIMEOUT, which a run sets high for its copy.
    return std::string("use master; declare @Result int; exec @Result = sp_getapplock @Resource = N'") +
           RunLockResource + "', @LockMode = 'Exclusive', @LockOwner = 'Session', @LockTimeout = " +
           std::to_string(RunLockWaitMilliseconds) + "; select @Result as Result;";
}

TRunLock TakeRunLock(TADOQuery& Query) {
    Query.SetSQL(RunLockStatement());
    Query.Open();
    TRunLock lock;
    if (!Query.Eof()) {
        const std::string code = TrimBlanks(Query.FieldAsString("Result"));
        if (!code.empty()) lock.Code = std::atoi(code.c_str());
    }
    return lock;
}

std::string RunLockRefusal(const TRunLock& Lock) {
    if (Lock.Held())
        return "Auf diesem Server läuft gerade ein Lauf, eine Reparatur oder eine Rücknahme dieses "
               "Programms (die Anwendungssperre " + std::string(RunLockResource) +
               " in master blieb " + std::to_string(RunLockWaitMilliseconds / 1000) +
               " s lang vergeben): nichts wurde geändert. Erst nach seinem Ende wiederholen.";
    return "Die Anwendungssperre " + std::string(RunLockResource) +
           " in master wurde nicht vergeben (sp_getapplock antwortete " + std::to_string(Lock.Code) +
           "): nichts wurde geändert.";
}

std::string RunMarkStatement() {
    return std::string("EXEC moks_1.sys.sp_addextendedproperty @name = N'") + RunMarkName +
           "', @value = N'moks_1 wurde von Mok''s Booster (rivezuruzid) angelegt';";
}

bool HasRunMark(TADOQuery& Query) {
    Query.SetSQL(std::string("select count(*) as N from moks_1.sys.extended_properties where class = 0 and "
                             "name = N'") + RunMarkName + "'");
    Query.Open();
    return !Query.Eof() && std::atoi(TrimBlanks(Query.FieldAsString("N")).c_str()) > 0;
}
