// Until the agent's client and the SFTP client are part of the library: both ways refuse, with
// a message that says so. Leave this file out once remote/Agent* and remote/Sftp* define them.
#include "remote/Connection.h"

namespace remote {

std::shared_ptr<trees::TTreeAccess> OpenAgentTree(const TConnectionCommand&, const platform::NativeString&,
                                                  const std::string&, std::string& reason, bool& notInstalled) {
    reason = "this build cannot talk to the program's agent";
    notInstalled = true;
    return nullptr;
}

std::shared_ptr<trees::TTreeAccess> OpenSftpTree(const TConnectionCommand&, const platform::NativeString&,
                                                 const std::string&, std::string& reason) {
    reason = "this build cannot speak SFTP";
    return nullptr;
}

} // namespace remote
