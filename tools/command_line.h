// The command line of the operator's programs and the simulator, walked one option at a time
// against the program's table of options, so that every program says the same things the same
// way: --help (or -h) where an option may stand prints the program's help on standard output,
// and a fault is named on standard error as "PROGRAM: WHAT (PROGRAM --help lists the options)"
// with the exit status of a bad option.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "exit_status.h"

namespace qv::tools {

// One option of a program: its name with the dashes, and whether the next argument is its value.
struct CommandOption {
  const char* name;
  bool valued;
};

class CommandLine {
 public:
  // takesArguments: whether arguments without a leading dash are the program's (qvpack's MODULE)
  // rather than a fault.
  CommandLine(const char* program, const char* help, int argc, char** argv, std::vector<CommandOption> options,
              bool takesArguments = false)
      : program_(program),
        help_(help),
        argc_(argc),
        argv_(argv),
        options_(std::move(options)),
        takesArguments_(takesArguments) {}

  // Steps to the next option of the table (with its value when it takes one) or argument. False
  // at the end of the line, and once the help was printed or a fault named: Stopped() tells those
  // two from the end, and Status() is then the program's exit status.
  bool Next() {
    name_.clear();
    value_ = nullptr;
    if (stopped_ || next_ >= argc_) return false;
    const std::string arg = argv_[next_++];
    if (arg == "--help" || arg == "-h") {
      std::fputs(help_, stdout);
      stopped_ = true;
      status_ = kExitOk;
      return false;
    }
    if (arg.empty() || arg[0] != '-') {
      if (!takesArguments_) return Fault("unexpected argument \"" + arg + "\""), false;
      value_ = argv_[next_ - 1];
      return true;
    }
    for (const CommandOption& option : options_) {
      if (arg != option.name) continue;
      if (option.valued) {
        if (next_ >= argc_) return Fault(arg + " needs a value"), false;
        value_ = argv_[next_++];
      }
      name_ = arg;
      return true;
    }
    return Fault("unknown option " + arg), false;
  }

  // The option stepped to ("--port"); empty for an argument.
  const std::string& Name() const { return name_; }
  bool Is(const char* name) const { return name_ == name; }
  // The option's value, or the argument itself; null for an option without a value.
  const char* Value() const { return value_; }

  // Names why the command line cannot be taken and stops the walk; answers the exit status.
  int Fault(const std::string& why) {
    std::fprintf(stderr, "%s: %s (%s --help lists the options)\n", program_, why.c_str(), program_);
    stopped_ = true;
    status_ = kExitUsage;
    return status_;
  }
  bool Stopped() const { return stopped_; }
  int Status() const { return status_; }

 private:
  const char* program_;
  const char* help_;
  int argc_;
  char** argv_;
  std::vector<CommandOption> options_;
  bool takesArguments_;
  int next_ = 1;
  bool stopped_ = false;
  int status_ = kExitOk;
  std::string name_;
  const char* value_ = nullptr;
};

}  // namespace qv::tools
