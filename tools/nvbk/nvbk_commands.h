// The subcommands of nvbk: each calls one engineering operation of the
// library and prints what it returned.
#ifndef TOOLS_NVBK_NVBK_COMMANDS_H
#define TOOLS_NVBK_NVBK_COMMANDS_H

namespace nvbk {

// Exit statuses of the tool.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitNoAnswer = 2;
constexpr int kExitUsage = 64;

enum class NvSet { kNone, kDynamic, kStatic };

struct Options {
  NvSet set = NvSet::kNone;
  bool force = false;
  bool run_static_backup = false;
};

struct Command {
  const char *name;
  const char *synopsis;  // the options, for the usage lines
  const char *summary;   // one line for `nvbk --help`
  const char *details;   // the text of `nvbk NAME --help`
  bool needs_set;        // takes --dynamic or --static
  bool takes_force;
  int (*run)(const Options &);
  bool takes_run_static_backup = false;
};

// All subcommands, in the order `nvbk --help` lists them; ends with a null
// name.
extern const Command kCommands[];

}  // namespace nvbk

#endif
