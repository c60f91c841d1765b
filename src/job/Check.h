// The read-only check of a server before a restructuring run: what stands in the way of a run,
// found with queries only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "errors/Exception.h"

class TADOQuery;

// One line of a check's answer. A blocking finding says what to do about it.
struct TCheckFinding {
    bool Blocking = false;
    std::string Text;
    // A risk the run would take without being stopped by it: no obstacle to the verdict.
    bool Warning = false;

    // "OK: ...", "WARNUNG: ..." or "HINDERNIS: ...", the line the report file and standard
    // output receive.
    std::string Line() const;
};

// What the check knows of the login before it asks the server.
struct TCheckLogin {
    int Attempt = 0;      // the attempt of the cascade that logged in (1 to 5)
    std::string Server;   // as the settings name it
};

// How an attempt of the login cascade logs in, for the reader of a finding.
std::string LoginAttemptText(int Attempt);

// Asks the server, through Query on the connection the cascade opened and proved, everything a
// run needs; changes nothing. The folder comes from the same query and computation as a run's.
// A question the server cannot answer is a blocking finding of its own. Once Cancelled says
// true, no further question is asked: the check raises ECheckCancelled, or the error of the
// question that the cancel ended, instead of answering.
std::vector<TCheckFinding> CheckServer(TADOQuery& Query, const TCheckLogin& Login,
                                       const std::function<bool()>& Cancelled = {});

// Raised by CheckServer between two questions once it is cancelled.
class ECheckCancelled : public Exception {
public:
    ECheckCancelled() : Exception("Prüfung abgebrochen") {}
};

// The final line of a check: whether a run would go through.
TCheckFinding CheckVerdict(const std::vector<TCheckFinding>& Findings);
