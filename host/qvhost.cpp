/*
 * Collects commands registered by static objects in other files and runs the one named by the
 * first argument.
 */
#include "qvhost.h"

#include <stdio.h>
#include <string.h>

#include <vector>

namespace qvhost {

// The function-local static is built on first call, so registrars running during other files'
// static initialization find it ready.
static std::vector<Command>& Commands() {
    static std::vector<Command> commands;
    return commands;
}

void RegisterCommand(const Command& command) { Commands().push_back(command); }

}  // namespace qvhost

int main(int argc, char** argv) {
    if (argc >= 2) {
        for (const qvhost::Command& c : qvhost::Commands())
            if (strcmp(c.name, argv[1]) == 0) return c.run(argc - 1, argv + 1);
    }
    fprintf(stderr, "usage: qvhost COMMAND ARGS...\n");
    for (const qvhost::Command& c : qvhost::Commands()) fprintf(stderr, "  qvhost %s %s\n", c.name, c.usage);
    return 2;
}
