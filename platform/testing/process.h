// Running a program to its end with its output captured and a time limit.
#ifndef QIRO_TESTING_PROCESS_H
#define QIRO_TESTING_PROCESS_H

#include <string>
#include <vector>

#include "qiro/testing/handset.h"

namespace qiro::testing {

// Runs argv[0] (searched in PATH) with `env` added to this process's
// environment. The program and everything it starts in its process group
// are killed when it outlives `timeout_s`; the result's status is then -1.
ProgramResult RunProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                         int timeout_s);

}  // namespace qiro::testing

#endif
