// A tree on another machine reached over SFTP version 3: the walk read ahead into the listing
// cache with many requests in flight, files read and written with pipelined requests, the
// fail-safe copy, the delete and the clean-up done with the requests the protocol has.
#pragma once

#include "remote/Connection.h"
#include "remote/SftpSession.h"

#include <memory>
#include <string>

namespace remote {

// The tree at `root` (as typed, with its trailing '/'), the folder `remotePath` (absolute) on
// the server that `session` speaks to.
std::shared_ptr<trees::TTreeAccess> MakeSftpTree(std::shared_ptr<sftp::TSession> session,
                                                 const platform::NativeString& root, const std::string& remotePath,
                                                 const std::string& description);

} // namespace remote
