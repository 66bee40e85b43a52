// The freedesktop.org trash (version 1.0) on Linux: a file is renamed into the trash folder of
// its own file system after the record of where it came from has been written.
#include "platform/Trash.h"

#include "platform/FileOpsPosixInternal.h"
#include "platform/FileOpsResult.h"
#include "platform/Utf8.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace detail {

// A trash folder in use: its info/ and files/ folders, opened without following links, and what
// the record of a trashed file's path is relative to.
struct TTrashPlace {
    TTrashPlace() = default;
    TTrashPlace(const TTrashPlace&) = delete;
    TTrashPlace& operator=(const TTrashPlace&) = delete;
    // The records and the new names of a run reach the disk when the run lets the trash go: one
    // flush of the file system for all its files, where a flush of each record before its
    // rename would take several times as long as the whole move. A file is never at risk: it
    // is only renamed, and after a crash in between it is in files/, perhaps without its record.
    ~TTrashPlace() {
        if (!Moved || !Info.IsOpen()) return;
        TFd flush(OpenAt(Info.Get(), ".", O_RDONLY | O_DIRECTORY));
        if (flush.IsOpen()) ::syncfs(flush.Get());
    }

    bool Moved = false; // files were moved here since the trash was found
    bool Home = false;
    dev_t Device = 0;
    std::uint64_t Mount = 0; // the id of the file's mount where the system tells it, else 0
    NativeString Top;        // a top-folder trash: the top folder's path, which Path= is relative to
    NativeString Shown;      // the trash folder's path, for reasons
    TFd Info, Files;
};

// The trash folders that the trash calls of one run found, kept for the next files.
struct TTrashPlaces {
    // The copies of a batch put their replaced versions into the trash from several threads.
    std::mutex Lock;
    bool HomeLooked = false;
    bool HomeFound = false;
    dev_t HomeDevice = 0;
    NativeString DataHome; // $XDG_DATA_HOME, or ~/.local/share
    std::vector<std::unique_ptr<TTrashPlace>> Places;
};

} // namespace detail

using detail::ChangedSinceScan;
using detail::Failure;
using detail::OpenAt;
using detail::Refusal;
using detail::ShownPath;
using detail::SplitBelowRoot;
using detail::TFd;
using detail::TTrashPlace;
using detail::TTrashPlaces;

namespace {

constexpr std::size_t kNameMax = 255;
constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr int kNameAttempts = 64;
constexpr int kDirFlags = O_PATH | O_DIRECTORY;

// The folder of the user's data: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share (the home folder from the user database when HOME is not set).
NativeString DataHome() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
    NativeString home;
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
        home = h;
    } else {
        std::vector<char> buf(16384);
        passwd pw {};
        passwd* found = nullptr;
        if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr && found->pw_dir[0] == '/')
            home = found->pw_dir;
    }
    if (home.empty()) return {};
    if (home.back() != '/') home.push_back('/');
    return home + ".local/share";
}

// The device of the entry `path` itself (a link is not followed: a trash that is a link is
// refused for the files of its own file system), or of the nearest folder above it that exists
// (the trash made there later is on the same file system).
bool DeviceOf(NativeString path, dev_t& device) {
    for (bool first = true;; first = false) {
        struct stat st {};
        if ((first ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) == 0) {
            device = st.st_dev;
            return true;
        }
        if (errno != ENOENT && errno != ENOTDIR) return false;
        const auto sep = path.find_last_of('/');
        if (sep == NativeString::npos || path.size() <= 1) return false;
        path = sep == 0 ? NativeString("/") : path.substr(0, sep);
    }
}

// The absolute path of an open folder, as the system names it.
bool PathOfFolder(int fd, NativeString& path) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::vector<char> buf(4096);
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < buf.size()) {
            path.assign(buf.data(), static_cast<std::size_t>(n));
            return !path.empty() && path[0] == '/';
        }
        buf.resize(buf.size() * 2);
    }
}

// The mount id of an open folder (0 where the system does not tell it), and whether the folder
// is the root of its mount.
void MountOf(int fd, std::uint64_t& mount, bool& mountRoot) {
    struct statx sx {};
    mount = 0;
    mountRoot = false;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_MNT_ID, &sx) != 0) return;
    if ((sx.stx_mask & STATX_MNT_ID) != 0) mount = sx.stx_mnt_id;
    mountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// A path for the trash record: every byte but ASCII letters, digits, "/" and "-._~" written as
// %XX, so that newlines and bytes that are not UTF-8 come back as they were.
std::string EscapedPath(const NativeString& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// The local time now as the trash records it: YYYY-MM-DDThh:mm:ss.
std::string DeletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    char buf[32] = {};
    if (::localtime_r(&now, &local) == nullptr || std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local) == 0)
        return "1970-01-01T00:00:00";
    return buf;
}

// The trash name of the file `name`, short enough for its record's name with a suffix; cut
// between whole characters when the name is UTF-8.
NativeString TrashBaseName(const NativeString& name) {
    const std::size_t room = kNameMax - kInfoSuffix.size() - 12; // "." and up to 11 more for a unique name
    return name.substr(0, detail::KeptLength(name, room));
}

// The `attempt`th candidate for the trash name: the name itself, then with the numbers 2 to 9,
// then with a random number (many files of one name meet in a trash).
NativeString Candidate(const NativeString& base, int attempt) {
    constexpr int kNumbered = 8;
    if (attempt == 0) return base;
    if (attempt <= kNumbered) return base + "." + std::to_string(attempt + 1);
    std::uint32_t n = 0;
    if (::getrandom(&n, sizeof n, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof n))
        n = static_cast<std::uint32_t>(attempt) * 2654435761u ^ static_cast<std::uint32_t>(std::time(nullptr));
    return base + "." + std::to_string(10 + n % 1000000000u);
}

// One file on its way to the trash.
class TTrashJob {
  public:
    TTrashJob(const TTrashOptions& options, std::string what) : options_(options), what_(std::move(what)) {}

    TFileOpResult Run(const TTreePath& file);
    // Moves the entry `name` of the open folder `dir` (on `device`), recorded as `recordedName`
    // of that folder; in `trashName` the name it has in the trash's files/ folder.
    TFileOpResult MoveEntry(TTrashPlaces& places, int dir, dev_t device, const NativeString& name,
                            const NativeString& recordedName, NativeString& trashName, TTrashPlace*& place);

  private:
    // Runs a system call unless the fault hook fails it with an errno first.
    template <class Call> auto Checked(TFileOpStep step, Call call) -> decltype(call()) {
        return detail::CheckedCall(options_.FaultHook, step, call);
    }
    std::string Because(std::string_view why) const { return what_ + ": " + std::string(why); }

    TFileOpResult FindPlace(TTrashPlaces& places, int folder, dev_t device, TTrashPlace*& out);
    TFileOpResult MakeHomePlace(TTrashPlaces& places, TTrashPlace& place);
    TFileOpResult MakeTopPlace(int folder, dev_t device, TTrashPlace& place);
    TFileOpResult OpenTrashFolder(int parent, const NativeString& name, const NativeString& path, TFd& out);
    TFileOpResult InfoAndFiles(int trash, const NativeString& path, TTrashPlace& place);
    TFileOpResult Move(int folder, const NativeString& name, const NativeString& original, TTrashPlace& place,
                       NativeString& trashName);

    const TTrashOptions& options_;
    const std::string what_; // "Cannot move '…' to the trash"
};

// Opens the trash folder `name` in `parent` (full path `path`), making it (mode 0700) when it
// is missing: a real folder owned by the user, never a link.
TFileOpResult TTrashJob::OpenTrashFolder(int parent, const NativeString& name, const NativeString& path, TFd& out) {
    const std::string shown = ShownPath(path);
    out = TFd(Checked(TFileOpStep::TrashFolder, [&] { return OpenAt(parent, name, kDirFlags | O_NOFOLLOW); }));
    if (!out.IsOpen() && errno == ENOENT) {
        if (Checked(TFileOpStep::TrashFolder, [&] { return ::mkdirat(parent, name.c_str(), 0700); }) != 0 &&
            errno != EEXIST)
            return Failure(TFileOpStep::TrashFolder, errno, Because("the trash folder '" + shown + "' cannot be made"));
        out = TFd(OpenAt(parent, name, kDirFlags | O_NOFOLLOW));
    }
    struct stat st {};
    if (!out.IsOpen()) {
        const int e = errno;
        if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            return Refusal(TFileOpStep::TrashFolder, ELOOP,
                           Because("the trash folder '" + shown + "' is a link; it is not used"));
        if (e == ENOTDIR)
            return Refusal(TFileOpStep::TrashFolder, ENOTDIR, Because("'" + shown + "' is not a folder"));
        return Failure(TFileOpStep::TrashFolder, e, Because("the trash folder '" + shown + "' cannot be opened"));
    }
    if (::fstat(out.Get(), &st) != 0)
        return Failure(TFileOpStep::TrashFolder, errno, Because("the trash folder '" + shown + "' cannot be opened"));
    if (st.st_uid != ::geteuid())
        return Refusal(TFileOpStep::TrashFolder, EPERM,
                       Because("the trash folder '" + shown + "' belongs to another user; it is not used"));
    return {};
}

TFileOpResult TTrashJob::InfoAndFiles(int trash, const NativeString& path, TTrashPlace& place) {
    if (TFileOpResult r = OpenTrashFolder(trash, "info", path + "/info", place.Info); !r.Ok()) return r;
    if (TFileOpResult r = OpenTrashFolder(trash, "files", path + "/files", place.Files); !r.Ok()) return r;
    place.Shown = path;
    return {};
}

// The home trash, $XDG_DATA_HOME/Trash. The data folder is the user's own setting and may be
// reached through links; it is made when missing. The trash folder itself and its info/ and
// files/ are never links.
TFileOpResult TTrashJob::MakeHomePlace(TTrashPlaces& places, TTrashPlace& place) {
    const NativeString& data = places.DataHome;
    for (std::size_t sep = data.find('/', 1);; sep = data.find('/', sep + 1)) {
        const NativeString prefix = data.substr(0, sep);
        if (Checked(TFileOpStep::TrashFolder, [&] { return ::mkdir(prefix.c_str(), 0700); }) != 0 && errno != EEXIST)
            return Failure(TFileOpStep::TrashFolder, errno,
                           Because("the folder '" + ShownPath(prefix) + "' for the trash cannot be made"));
        if (sep == NativeString::npos) break;
    }
    TFd dataFd(OpenAt(AT_FDCWD, data, kDirFlags));
    if (!dataFd.IsOpen())
        return Failure(TFileOpStep::TrashFolder, errno, Because("the folder '" + ShownPath(data) + "' cannot be opened"));
    const NativeString path = data + "/Trash";
    TFd trash;
    if (TFileOpResult r = OpenTrashFolder(dataFd.Get(), "Trash", path, trash); !r.Ok()) return r;
    place.Home = true;
    return InfoAndFiles(trash.Get(), path, place);
}

// The trash at the top folder of the file's file system (the root of its mount, found by
// going up from the file's folder while the device stays the same): $topdir/.Trash/$uid when
// $topdir/.Trash is a real folder with the sticky bit and $uid in it is usable, else
// $topdir/.Trash-$uid.
TFileOpResult TTrashJob::MakeTopPlace(int folder, dev_t device, TTrashPlace& place) {
    TFd top(OpenAt(folder, ".", kDirFlags));
    struct stat here {};
    if (!top.IsOpen() || ::fstat(top.Get(), &here) != 0)
        return Failure(TFileOpStep::TrashFolder, errno, Because("the top folder of its file system cannot be found"));
    for (int depth = 0; depth < 4096; ++depth) {
        std::uint64_t mount = 0;
        bool mountRoot = false;
        MountOf(top.Get(), mount, mountRoot);
        if (mountRoot) break;
        TFd up(OpenAt(top.Get(), "..", kDirFlags));
        struct stat above {};
        if (!up.IsOpen() || ::fstat(up.Get(), &above) != 0)
            return Failure(TFileOpStep::TrashFolder, errno, Because("the top folder of its file system cannot be found"));
        if (above.st_dev != device || (above.st_ino == here.st_ino && above.st_dev == here.st_dev)) break;
        top = std::move(up);
        here = above;
    }
    NativeString topPath;
    if (!PathOfFolder(top.Get(), topPath))
        return Refusal(TFileOpStep::TrashFolder, ENOENT, Because("the top folder of its file system has no path"));
    const NativeString prefix = topPath == "/" ? NativeString() : topPath;
    const std::string uid = std::to_string(::geteuid());
    place.Top = topPath;

    struct stat shared {};
    if (::fstatat(top.Get(), ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_ISVTX) != 0) {
        TFd sharedFd(OpenAt(top.Get(), ".Trash", kDirFlags | O_NOFOLLOW));
        TFd own;
        if (sharedFd.IsOpen() &&
            OpenTrashFolder(sharedFd.Get(), uid, prefix + "/.Trash/" + uid, own).Ok() &&
            InfoAndFiles(own.Get(), prefix + "/.Trash/" + uid, place).Ok())
            return {};
    }
    TFd own;
    if (TFileOpResult r = OpenTrashFolder(top.Get(), ".Trash-" + uid, prefix + "/.Trash-" + uid, own); !r.Ok())
        return r;
    return InfoAndFiles(own.Get(), prefix + "/.Trash-" + uid, place);
}

// The trash for a file in the open folder `folder` on `device`: kept from an earlier file of
// the run while its folders still exist, else found or made.
TFileOpResult TTrashJob::FindPlace(TTrashPlaces& places, int folder, dev_t device, TTrashPlace*& out) {
    if (!places.HomeLooked) {
        places.HomeLooked = true;
        places.DataHome = DataHome();
        while (places.DataHome.size() > 1 && places.DataHome.back() == '/') places.DataHome.pop_back();
        places.HomeFound = !places.DataHome.empty() && DeviceOf(places.DataHome + "/Trash", places.HomeDevice);
    }
    const bool home = places.HomeFound && device == places.HomeDevice;
    std::uint64_t mount = 0;
    bool mountRoot = false;
    if (!home) MountOf(folder, mount, mountRoot);
    auto alive = [](const TFd& fd) {
        struct stat st {};
        return ::fstat(fd.Get(), &st) == 0 && st.st_nlink > 0;
    };
    for (auto& p : places.Places)
        if (p->Home == home && (home || (p->Device == device && p->Mount == mount))) {
            if (alive(p->Info) && alive(p->Files)) {
                out = p.get();
                return {};
            }
            p.reset(); // removed meanwhile: found or made anew
        }
    std::erase_if(places.Places, [](const auto& p) { return p == nullptr; });
    auto place = std::make_unique<TTrashPlace>();
    place->Device = device;
    place->Mount = mount;
    if (TFileOpResult r = home ? MakeHomePlace(places, *place) : MakeTopPlace(folder, device, *place); !r.Ok())
        return r;
    places.Places.push_back(std::move(place));
    out = places.Places.back().get();
    return {};
}

// Writes the record of the file (info/NAME.trashinfo, created exclusively), then renames the
// file to files/NAME; a name taken in either folder moves on to another. Whatever
// fails, the record is removed again and the file stays where it was.
TFileOpResult TTrashJob::Move(int folder, const NativeString& name, const NativeString& original,
                              TTrashPlace& place, NativeString& movedAs) {
    NativeString recorded = original;
    if (!place.Home) {
        const NativeString prefix = place.Top == "/" ? NativeString("/") : place.Top + "/";
        if (original.compare(0, prefix.size(), prefix) != 0)
            return Refusal(TFileOpStep::TrashInfo, EXDEV,
                           Because("the file does not lie below the top folder '" + ShownPath(place.Top) + "'"));
        recorded = original.substr(prefix.size());
    }
    const std::string text = "[Trash Info]\nPath=" + EscapedPath(recorded) + "\nDeletionDate=" + DeletionDate() + "\n";
    // Named in the trash as it was named where it came from (a replaced version's own name is
    // a kept name beside the copy).
    const NativeString base = TrashBaseName(original.substr(original.find_last_of('/') + 1));
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const NativeString trashName = Candidate(base, attempt);
        const NativeString infoName = trashName + NativeString(kInfoSuffix);
        TFd info(Checked(TFileOpStep::TrashInfo, [&] {
            return OpenAt(place.Info.Get(), infoName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        }));
        if (!info.IsOpen()) {
            if (errno == EEXIST) continue;
            return Failure(TFileOpStep::TrashInfo, errno, Because("its record cannot be written in '" +
                                                                 ShownPath(place.Shown + "/info") + "'"));
        }
        auto drop = [&] { ::unlinkat(place.Info.Get(), infoName.c_str(), 0); };
        int error = 0;
        for (std::size_t done = 0; done < text.size() && error == 0;) {
            const ssize_t n = Checked(TFileOpStep::TrashInfo, [&] {
                return ::write(info.Get(), text.data() + done, text.size() - done);
            });
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) error = n < 0 ? errno : EIO;
            else done += static_cast<std::size_t>(n);
        }
        if (error == 0 && Checked(TFileOpStep::TrashInfo, [&] { return (errno = info.Close()) != 0 ? -1 : 0; }) != 0)
            error = errno;
        if (error != 0) {
            info.Close();
            drop();
            return Failure(TFileOpStep::TrashInfo, error, Because("its record cannot be written in '" +
                                                                 ShownPath(place.Shown + "/info") + "'"));
        }
        int rc = Checked(TFileOpStep::Trash, [&] {
            return ::renameat2(folder, name.c_str(), place.Files.Get(), trashName.c_str(), RENAME_NOREPLACE);
        });
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) { // a file system without the flag
            struct stat st {};
            if (::fstatat(place.Files.Get(), trashName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                errno = EEXIST;
            } else {
                rc = ::renameat(folder, name.c_str(), place.Files.Get(), trashName.c_str());
            }
        }
        if (rc == 0) {
            place.Moved = true;
            movedAs = trashName;
            return {};
        }
        const int e = errno;
        drop();
        if (e == EEXIST) continue;
        if (e == EXDEV)
            return Refusal(TFileOpStep::Trash, EXDEV,
                           Because("the trash '" + ShownPath(place.Shown) +
                                   "' is on another mount than the file, and a file is never copied to the trash"));
        return Failure(TFileOpStep::Trash, e, what_);
    }
    return Refusal(TFileOpStep::TrashInfo, EEXIST, Because("no free name is left in '" + ShownPath(place.Shown) + "'"));
}

TFileOpResult TTrashJob::Run(const TTreePath& file) {
    NativeString root;
    std::vector<NativeString> parts;
    if (TFileOpResult r = SplitBelowRoot(file, false, root, parts); !r.Ok()) return r;
    TFolderCache own;
    TFolderCache::TImpl& folders = (options_.Folders != nullptr ? *options_.Folders : own).Impl();
    TFolderCache::TImpl::TEntry* folder = nullptr;
    if (TFileOpResult r = folders.Resolve(root, parts, parts.size() - 1, TFileOpStep::Trash, what_,
                                          "moved to the trash", nullptr, nullptr, folder);
        !r.Ok())
        return r;
    const int dir = folder->Dir.Get();
    const NativeString& name = parts.back();
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Failure(TFileOpStep::Trash, errno, what_);
    const TSeenFile& seen = options_.Seen;
    const bool checked = seen.Kind != TSeenFile::TKind::Unchecked;
    if (checked && !detail::StillAsSeen(dir, name, st, seen))
        return ChangedSinceScan(TFileOpStep::Trash, "Not moved to the trash");
    if (S_ISDIR(st.st_mode)) return Refusal(TFileOpStep::Trash, EISDIR, Because("the path names a folder"));
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return Refusal(TFileOpStep::Trash, EINVAL,
                       Because("the path names no file but a FIFO, socket or device; it is never moved"));
    if (!folders.Trash) folders.Trash = std::make_shared<TTrashPlaces>();
    NativeString trashName;
    TTrashPlace* place = nullptr;
    if (TFileOpResult r = MoveEntry(*folders.Trash, dir, st.st_dev, name, name, trashName, place); !r.Ok()) return r;
    if (!checked) return {};
    // The entry that went into the trash must be the one checked; another file or a folder that
    // came to stand at the name meanwhile is put back.
    struct stat moved {};
    const bool same = ::fstatat(place->Files.Get(), trashName.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
                      moved.st_dev == st.st_dev && moved.st_ino == st.st_ino &&
                      (S_ISLNK(moved.st_mode) || detail::StillAsSeen(place->Files.Get(), trashName, moved, seen));
    if (same) return {};
    TFileOpResult changed = ChangedSinceScan(TFileOpStep::Trash, "Not moved to the trash");
    if (::renameat2(place->Files.Get(), trashName.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0)
        ::unlinkat(place->Info.Get(), (trashName + NativeString(kInfoSuffix)).c_str(), 0);
    else
        changed.Reason += "; it stays in the trash as '" + ShownPath(trashName) + "', as another file took its name";
    return changed;
}

TFileOpResult TTrashJob::MoveEntry(TTrashPlaces& places, int dir, dev_t device, const NativeString& name,
                                   const NativeString& recordedName, NativeString& trashName, TTrashPlace*& place) {
    NativeString folderPath;
    if (!PathOfFolder(dir, folderPath))
        return Refusal(TFileOpStep::TrashInfo, ENOENT, Because("the full path of its folder is not known"));
    if (folderPath.back() != '/') folderPath.push_back('/');
    std::lock_guard lock(places.Lock);
    if (TFileOpResult r = FindPlace(places, dir, device, place); !r.Ok()) return r;
    return Move(dir, name, folderPath + recordedName, *place, trashName);
}

} // namespace

TFileOpResult TrashOneFile(const TTreePath& file, const TTrashOptions& options) {
    TTrashJob job(options, "Cannot move '" + ShownPath(file.Path) + "' to the trash");
    return job.Run(file);
}

namespace detail {

std::shared_ptr<TTrashPlaces> NewTrashPlaces() { return std::make_shared<TTrashPlaces>(); }

TFileOpResult TrashAs(TTrashPlaces& places, int dir, const NativeString& name, const NativeString& recordedName,
                      const std::function<int(TFileOpStep)>& hook) {
    TTrashOptions options;
    options.FaultHook = hook;
    TTrashJob job(options, "Cannot move the version that the copy replaces to the trash");
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Failure(TFileOpStep::Trash, errno, "Cannot move the version that the copy replaces to the trash");
    NativeString trashName;
    TTrashPlace* place = nullptr;
    return job.MoveEntry(places, dir, st.st_dev, name, recordedName, trashName, place);
}

} // namespace detail

} // namespace platform
