#pragma once

// A network namespace with only loopback, for tests that run the real agent: its interface
// scan dials public endpoints, and nothing of a test may leave the machine.

#include <string>
#include <vector>

namespace vusk::test {

// Moves the calling thread (and the children it forks afterwards) into a network namespace of
// its own whose only interface is loopback (up). Call it before any thread starts, or in a
// forked child. Answers "" on success, else why it could not.
std::string EnterLoopbackNamespace();

// The names of this process's network interfaces.
std::vector<std::string> InterfaceNames();

}  // namespace vusk::test
