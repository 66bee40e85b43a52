#include "platform/FileOps.h"

#include <cerrno>

namespace platform {

// Copies from a source that is no local file are not made yet: refused, nothing changes.
TFileOpResult WriteOneFile(const TCopySource&, const TTreePath&, const TCopyOptions&) {
    TFileOpResult r;
    r.Status = TFileOpStatus::Failed;
    r.Step = TFileOpStep::CheckPaths;
    r.Error = ENOTSUP;
    r.Reason = "Copies to or from another machine are not available yet";
    return r;
}

TFileOpResult OpenTreeFileForCopy(const TTreePath&, TReadFile&, std::int64_t&, std::int64_t&, std::uint32_t&) {
    return WriteOneFile({}, {}, {});
}

} // namespace platform
