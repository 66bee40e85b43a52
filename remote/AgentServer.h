// The agent's side of the protocol (AgentProtocol.h): `twinfold-cli serve --stdio ROOT` serves the
// tree at ROOT to the program at the other end of its standard input and output.
#pragma once

#include "platform/NativeString.h"

namespace remote {

// Serves the tree at `root` over `in` (requests) and `out` (answers) until `in` ends. Every path
// is resolved from the root through the platform layer, no link followed below it, and a path
// that would leave it is refused. The exit status: 0 when the client ended the connection, 2
// when the client spoke no hello or another version of the protocol (the reason on stderr).
int ServeAgent(int in, int out, const platform::NativeString& root);

} // namespace remote
