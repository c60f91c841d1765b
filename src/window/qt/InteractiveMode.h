// The interactive mode's entry: the application object and the window around the job.
#pragma once

#include <functional>

// Runs ProgramBody (which constructs the job, runs it and destroys it) inside the window
// toolkit's application object, with the job's window factory installed.
void RunInteractive(int& argc, char** argv, const std::function<void()>& ProgramBody);
