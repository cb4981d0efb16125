// The exit statuses of the operator's programs (qvserver, qvmaster, qvpack), one per kind of
// fault, so that a service manager or a script can tell them apart. Their --help lists them.
#pragma once

namespace qv::tools {

enum ExitStatus : int {
  kExitOk = 0,       // done, or stopped as asked (a signal, "quit", --seconds)
  kExitFailure = 1,  // anything else that went wrong (a key pair that cannot be made)
  kExitUsage = 2,    // an unknown option, a missing or malformed value
  kExitFiles = 3,    // a config, rules or schedule file that cannot be read or is malformed;
                     // a folder that is missing or not writable; an output that cannot be written
  kExitNetwork = 4,  // the address cannot be bound, or a control socket cannot be made
};

}  // namespace qv::tools
