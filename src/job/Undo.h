// TBoosterUndo: the console mode /Undo+, which returns moks to a plain table after a run that
// went through, so that the application's own updates (ALTER TABLE, new indexes) work again;
// with /Script=FILE it writes the undo's statements instead. Anything but a run's result it
// refuses and changes nothing.
#pragma once

#include "job/Preview.h"
#include "job/UndoState.h"

// Used from the program's one thread; it never opens a window.
class TBoosterUndo : public TBoosterPreview {
public:
    void Execute() override;

private:
    // Takes the lock, proves the state and takes the run back (or writes its script); sets ExitCode.
    void Undo(TADOQuery& Query);
    // The transaction; raises the first failure. Returns the rows the restored table holds.
    std::string TakeBack(TADOQuery& Query, const std::vector<std::string>& Batches);
    void DropMoks1(TADOQuery& Query);
    void WriteUndoScript(const std::vector<std::string>& Batches);
    // A refusal or failure: standard error, both files, exit code 3.
    void Refuse(const std::string& Text);
};
