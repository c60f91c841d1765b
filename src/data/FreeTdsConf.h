// A private freetds.conf: FreeTDS reads a certificate's trust anchor and its host-name check
// only from a section of such a file, never from an ODBC connection string.
#pragma once

#include <memory>
#include <string>

// Holds the process's private freetds.conf while one login runs. The first holder writes the
// file (0600, in the operator's state folder) and points FREETDSCONF at it; the last one to
// end removes it, so that the file lives only while a driver may read it. Logins of one
// process share it: an abandoned login may still run while the next begins.
// Threads: any.
class TFreeTdsConfHold {
public:
    // Raises EDatabaseError when the file cannot be written (then nothing connects).
    explicit TFreeTdsConfHold(const std::string& section);
    ~TFreeTdsConfHold();
    TFreeTdsConfHold(const TFreeTdsConfHold&) = delete;
    TFreeTdsConfHold& operator=(const TFreeTdsConfHold&) = delete;

    // Where the file is while any hold lives.
    static std::string Path();
};
