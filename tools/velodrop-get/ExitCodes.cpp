/*
 * Supplies the fixed text that lists each exit code with its meaning; it must be kept in step with
 * TExitCode.
 */
#include "ExitCodes.h"

const char* ExitCodeHelp() {
    return "Exit codes (the highest that occurred): 0 all saved, 1 other failure, 2 bad usage,\n"
           "3 local file or system error (a folder, a file, standard output), 4 network\n"
           "failure, 5 TLS failure, 6 authentication, 7 protocol error, 8 server error\n"
           "answer, 9 digest mismatch, 130 interrupted.";
}
