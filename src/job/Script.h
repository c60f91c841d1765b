// The script of a restructuring run: the batches a run sends, as T-SQL separated by GO lines.
#pragma once

#include <string>
#include <vector>

#include "job/uRiveZuruzid.h"

// What the header of a script names.
struct TScriptHeader {
    std::string Version;  // the program's title and version
    std::string Server;
    std::string Login;    // how the cascade logged in, and as whom
    std::string Date;
    std::string Folder;   // the folder of moks, which the batches use
};

// Every batch a run sends on the connection that logged in, in order, when the folder of moks
// is Folder, model's moksuser owns what Handover names and moks's NAEHRWERTCD has the collation
// KeyCollation: the session settings, the proof of the login, the folder query, the question to
// model, the question for the collation and the eight restructuring batches.
std::vector<std::string> RunBatches(const std::string& Folder,
                                    int CopyLockSeconds = DefaultCopyLockTimeout,
                                    const TModelHandover& Handover = {},
                                    int SwitchLockSeconds = DefaultSwitchLockTimeout,
                                    const std::string& KeyCollation = Moks1Collation);

// The header comment, then each batch followed by a line "GO"; lines end in CR LF.
std::string BoosterScript(const TScriptHeader& Header, const std::vector<std::string>& Batches);

// The script of an undo (/Script=FILE /Undo+): its header (version, server, date) and its
// batches, each followed by a line "GO"; lines end in CR LF.
std::string UndoScript(const TScriptHeader& Header, const std::vector<std::string>& Batches);

