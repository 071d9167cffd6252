// qvhost: the example host. Each plug-in folder adds its commands with
// QVHOST_COMMAND in a source file of its own.
#ifndef QV_QVHOST_H
#define QV_QVHOST_H

namespace qvhost {

struct Command {
    const char* name;
    const char* usage;
    int (*run)(int argc, char** argv);  // argv[0] is the command's name
};

void RegisterCommand(const Command& command);

struct CommandRegistrar {
    explicit CommandRegistrar(const Command& command) { RegisterCommand(command); }
};

}  // namespace qvhost

#define QVHOST_COMMAND(name, usage, fn) \
    static qvhost::CommandRegistrar qvhost_registrar_##fn({name, usage, fn})

#endif
