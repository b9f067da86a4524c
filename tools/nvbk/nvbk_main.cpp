// nvbk: asks the NV backup service of the handset to run one engineering
// command through the eng_* API of libnvbkeng and prints its verdict.
// Parses the command line and prints the help texts; the subcommands
// themselves are in nvbk_commands.cpp.
#include <cstdio>
#include <cstring>
#include <string>

#include "nvbk_commands.h"

namespace {

using nvbk::Command;
using nvbk::kCommands;

// The command table is walked up to the entry with a null name that ends kCommands.
void PrintUsage(FILE *out) {
  std::fprintf(out,
               "usage: nvbk COMMAND [OPTIONS]\n"
               "\n"
               "Asks the NV backup service of the handset to run one engineering command\n"
               "and prints its verdict: \"ok\" (exit 0), \"failed\" (exit 1) or \"busy or\n"
               "no answer\" (exit 2); a wrong command line exits 64. On the host, run it\n"
               "inside a simulated handset: qiro-sim run DIR -- nvbk COMMAND ...\n"
               "\n"
               "commands:\n");
  for (const Command *c = kCommands; c->name != nullptr; ++c) {
    // snprintf cuts a name and synopsis longer than 63 characters. A shorter head is padded to 36
    // columns, and a longer one pushes the summary to the right.
    char head[64];
    // A command with an empty synopsis leaves a trailing space in head, for example "dump ".
    std::snprintf(head, sizeof head, "%s %s", c->name, c->synopsis);
    std::fprintf(out, "  %-36s %s\n", head, c->summary);
  }
  std::fprintf(out,
               "\n"
               "--dynamic chooses the dynamic set (partition QIRO_DYC_NVBK), --static the\n"
               "static set (QIRO_STA_NVBK). `nvbk COMMAND --help` tells more.\n");
}

void PrintCommandHelp(const Command &c) {
  // The space between name and synopsis is printed only when there is a synopsis.
  std::printf("usage: nvbk %s%s%s\n\n%s", c.name, c.synopsis[0] ? " " : "", c.synopsis, c.details);
  if (c.needs_set) {
    std::printf("\n  --dynamic  the dynamic set (partition QIRO_DYC_NVBK)\n"
                "  --static   the static set (partition QIRO_STA_NVBK)\n");
  }
  if (c.takes_force) std::printf("  --force    back up even when the partition holds a backup\n");
  if (c.takes_run_static_backup) {
    std::printf("  --run-static-backup  agree to the forced backup of the static set\n");
  }
  std::printf("\nPrints \"ok\" (exit 0), \"failed\" (exit 1) or \"busy or no answer\" (exit 2).\n");
}

// The same name, "nvbk" or "nvbk NAME", is used both in front of the message and in the suggested
// help command. The return is always exit status 64.
int UsageError(const std::string &command, const std::string &message) {
  const std::string who = command.empty() ? "nvbk" : "nvbk " + command;
  std::fprintf(stderr, "%s: %s\nRun `%s --help` for help.\n", who.c_str(), message.c_str(),
               who.c_str());
  return nvbk::kExitUsage;
}

// Command-line words are echoed cut to this many characters.
std::string Quoted(const char *arg) { return "'" + std::string(arg).substr(0, 64) + "'"; }

bool IsHelp(const char *arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

// Exact, case-sensitive match, in table order; an unknown name gives null.
const Command *Find(const char *name) {
  for (const Command *c = kCommands; c->name != nullptr; ++c) {
    if (std::strcmp(c->name, name) == 0) return c;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  // A bare "nvbk" is a usage error: the usage goes to stderr, not stdout.
  if (argc < 2) {
    PrintUsage(stderr);
    return nvbk::kExitUsage;
  }
  // The word "help" is taken only as the first argument; after a command name only --help and -h
  // count.
  if (IsHelp(argv[1]) || std::strcmp(argv[1], "help") == 0) {
    PrintUsage(stdout);
    return nvbk::kExitOk;
  }
  const Command *command = Find(argv[1]);
  if (command == nullptr) return UsageError("", "unknown command " + Quoted(argv[1]));
  // Help is looked for before any option is checked, so "nvbk backup --bogus --help" prints the
  // backup help and exits 0 instead of failing.
  for (int i = 2; i < argc; ++i) {
    if (IsHelp(argv[i])) {
      PrintCommandHelp(*command);
      return nvbk::kExitOk;
    }
  }

  nvbk::Options options;
  for (int i = 2; i < argc; ++i) {
    const char *arg = argv[i];
    // The set is reset for each argument. --dynamic or --static on a command that takes no set
    // falls through to the final else and is rejected as unexpected.
    nvbk::NvSet set = nvbk::NvSet::kNone;
    if (std::strcmp(arg, "--dynamic") == 0) set = nvbk::NvSet::kDynamic;
    if (std::strcmp(arg, "--static") == 0) set = nvbk::NvSet::kStatic;
    if (set != nvbk::NvSet::kNone && command->needs_set) {
      // Naming the same set twice is accepted; only naming both sets is an error.
      if (options.set != nvbk::NvSet::kNone && options.set != set) {
        return UsageError(command->name, "choose one of --dynamic and --static");
      }
      options.set = set;
    } else if (std::strcmp(arg, "--force") == 0 && command->takes_force) {
      options.force = true;
    } else if (std::strcmp(arg, "--run-static-backup") == 0 && command->takes_run_static_backup) {
      options.run_static_backup = true;
    } else {
      return UsageError(command->name, "unexpected argument " + Quoted(arg));
    }
  }
  // The set is checked only after the whole loop, so it may come anywhere among the options.
  if (command->needs_set && options.set == nvbk::NvSet::kNone) {
    return UsageError(command->name, "say which set: --dynamic or --static");
  }
  // The subcommand's return value becomes the exit status.
  return command->run(options);
}
