#pragma once

// The process's exit codes, one for each start-up step that can stop it.

namespace vusk::app {

enum Exit : int {
  kExitOK = 0,
  kExitVersionCheck = 1,
  kExitCommandLine = 2,
  kExitAPIAddress = 3,
  kExitListenAddress = 4,
  kExitConfigDir = 5,
  kExitChunkSize = 6,
  kExitConfigFile = 7,
  kExitDatabase = 8,
  kExitServiceNewerTables = 9,
  kExitService = 10,
  kExitListener = 11,
};

}  // namespace vusk::app
