// The small qiro-sim commands on an existing handset: properties, modem
// items, faults, the platform log and the shared-memory words.
#ifndef QIRO_SIM_COMMANDS_H
#define QIRO_SIM_COMMANDS_H

#include <string>
#include <vector>

namespace qirosim {

// Each returns the exit status; `args` are the words after DIR.
int GetProp(const std::vector<std::string> &args);
int SetProp(const std::vector<std::string> &args);
int NvCommand(const std::string &root, const std::vector<std::string> &args);
int FaultCommand(const std::string &root, const std::vector<std::string> &args);
int PrintLogcat(const std::string &root);
int PrintSmem(const std::string &root);

}  // namespace qirosim

#endif
