// The interactive mode of a build without the window: the job runs and ends at once.
#include "app/uInteractiveMode.h"

#include <iostream>

void RunInteractive(int& /*argc*/, char** /*argv*/, const std::function<void()>& ProgramBody) {
    std::cerr << "rivezuruzid: the window is not part of this build; "
                 "start with /AutoStart+ for the unattended run.\n";
    ProgramBody();
}
