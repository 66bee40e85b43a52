#include "app/ScanRules.h"

#include "engine/RemoteRoot.h"

#include "platform/FileSystem.h"
#include "platform/NativeString.h"

bool ScanAllowed(NativeString src, NativeString dst, bool doSubs) {
    if (src.empty() || dst.empty()) return false;
    src = platform::WithTrailingSep(std::move(src));
    dst = platform::WithTrailingSep(std::move(dst));
    // By identity first: links, bind mounts and other names of one folder count as that folder.
    // A root on another machine is never looked up here: its text alone decides.
    const bool remote = IsRemoteRoot(src) || IsRemoteRoot(dst);
    switch (remote ? platform::TFolderRelation::Apart : platform::RelateFolders(src, dst)) {
    case platform::TFolderRelation::Same: return false;
    case platform::TFolderRelation::FirstInside:
    case platform::TFolderRelation::SecondInside: return !doSubs;
    case platform::TFolderRelation::Apart: break;
    }
    if (src.size() == dst.size()) return src != dst;
    const NativeString& longer = src.size() > dst.size() ? src : dst;
    const NativeString& shorter = src.size() > dst.size() ? dst : src;
    // One folder inside the other: only the files of the two roots can be compared then.
    // (A folder name that merely occurs later in the other path is no nesting.)
    if (longer.starts_with(shorter)) return !doSubs;
    return true;
}

int FirstNonEmptyCategory(const std::array<int, kListCount>& counts) {
    for (int category = 0; category < kListCount / 2; ++category)
        if (counts[static_cast<std::size_t>(2 * category)] > 0 || counts[static_cast<std::size_t>(2 * category + 1)] > 0)
            return category;
    return -1;
}

QString ShortenPathToWidth(const QString& path, int width, const std::function<int(const QString&)>& measure) {
    if (path.isEmpty() || measure(path) < width) return path;
    const QChar sep = QLatin1Char(static_cast<char>(platform::kPathSep));
    const QString ellipsis = QStringLiteral("..") + sep;
    const qsizetype cut = path.lastIndexOf(sep);
    const QString dir = path.left(cut + 1);
    QString name = path.mid(cut + 1);
    if (name.isEmpty()) {
        // A folder path ending in the separator: its last folder stands in for the name.
        const qsizetype before = dir.size() >= 2 ? dir.lastIndexOf(sep, dir.size() - 2) : -1;
        name = dir.mid(before + 1);
    }
    QString head;
    QString pending;
    for (const QChar c : dir) {
        if (measure(head + pending + c + name + ellipsis) >= width) break;
        pending += c;
        if (c == sep) {
            head += pending;
            pending.clear();
        }
    }
    return head + ellipsis + name;
}
