#include "settings/SettingsStore.h"

#include "platform/FileOps.h"

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

std::string ErrnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

std::string FolderOf(const std::string& file) {
    const std::string parent = std::filesystem::path(file).parent_path().string();
    return parent.empty() ? std::string(".") : parent;
}

// Creates a folder and its missing parents, private to the user as configuration folders are.
bool MakeFolders(const std::string& folder, std::string& error) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        error = "\"" + folder + "\" is not a folder";
        return false;
    }
    const std::string parent = FolderOf(folder);
    if (parent != folder && !MakeFolders(parent, error)) return false;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create the folder \"" + folder + "\": " + ErrnoText(errno);
        return false;
    }
    return true;
}

bool ReadAll(int fd, std::string& out, std::string& error) {
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = ErrnoText(errno);
            return false;
        }
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string NameOf(const std::string& file) {
    return std::filesystem::path(file).filename().string();
}

// The file a path names in the end: a link at the last step is followed, also a chain of links
// and links relative to their own folder, as far as the first name that is no link (or does not
// exist yet: a link whose file is missing names where the file goes). Folders on the way are
// left to the system. Empty with `error` set after too many links or a link that cannot be read.
std::string LinkTarget(const std::string& file, std::string& error) {
    std::string path = file;
    for (int hops = 0; hops <= 40; ++hops) { // the system's own limit of links in one lookup
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) {
            error = "cannot read the link \"" + path + "\": " + ErrnoText(errno);
            return {};
        }
        if (static_cast<std::size_t>(n) >= target.size()) continue; // it grew meanwhile: again
        target.resize(static_cast<std::size_t>(n));
        path = target.starts_with('/') ? target : FolderOf(path) + "/" + target;
    }
    error = "\"" + file + "\" leads through too many links";
    return {};
}

bool IsLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether `name` is a temporary file of the writer of the hive `base` (a name without folder):
// ".<base>.twinfold-XXXXXX", the form of the program's own temporary files, or
// "<base>.tmp-XXXXXX", which earlier versions used.
bool IsTempOfHive(const std::string& name, const std::string& base) {
    constexpr std::string_view kOldTag = ".tmp-";
    constexpr std::size_t kRandom = 6;
    if (platform::IsOwnTempName(name))
        return name.size() == 1 + base.size() + std::string_view(".twinfold-").size() + kRandom &&
               name.compare(1, base.size(), base) == 0;
    if (name.size() != base.size() + kOldTag.size() + kRandom || !name.starts_with(base) ||
        name.compare(base.size(), kOldTag.size(), kOldTag) != 0)
        return false;
    for (std::size_t i = name.size() - kRandom; i < name.size(); ++i)
        if (!IsLetterOrDigit(name[i])) return false;
    return true;
}

// Removes the temporary files that writers of the hive `file` killed before their rename left
// beside it. Only under the lock of the hive: then no writer is running, and every such file is
// a leftover.
void RemoveStaleTemps(const std::string& file) {
    const std::string folder = FolderOf(file), base = NameOf(file);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat st {};
        if (IsTempOfHive(name, base) &&
            ::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            ::unlinkat(::dirfd(dir), name.c_str(), 0);
    }
    ::closedir(dir);
}

// An exclusive flock on the lock file beside the hive, held while it exists. Locks of two
// opens of the file exclude each other also within one process.
class TFileLock {
public:
    static std::optional<TFileLock> Take(const std::string& path, std::string& error) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        int why = errno;
        if (fd < 0 && (why == EACCES || why == EROFS)) {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 && errno != ENOENT) why = errno; // a missing one could not be made: why
        }
        if (fd < 0) {
            error = "cannot open the lock file \"" + path + "\": " + ErrnoText(why);
            return std::nullopt;
        }
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            error = "cannot lock \"" + path + "\": " + ErrnoText(errno);
            ::close(fd);
            return std::nullopt;
        }
        return TFileLock(fd);
    }
    TFileLock(TFileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    TFileLock& operator=(TFileLock&&) = delete;
    ~TFileLock() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    explicit TFileLock(int fd) : fd_(fd) {}
    int fd_;
};

// A free name for a broken hive beside it: registry.reg.broken-20240131-142501[-2...].
std::string BrokenFileName(const std::string& file) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const std::string base = file + ".broken-" + stamp;
    std::string name = base;
    struct stat st {};
    for (int n = 2; ::lstat(name.c_str(), &st) == 0; ++n) name = base + "-" + std::to_string(n);
    return name;
}

ERegistryError WriteError(const std::string& file, const std::string& reason) {
    return ERegistryError(ERegistryError::TKind::WriteFailed,
                          "Cannot save the settings to \"" + file + "\": " + reason);
}

} // namespace

// ---- TSettingKey ----

TSettingKey::TSettingKey(TSettingKey&& other) noexcept
    : store_(std::exchange(other.store_, nullptr)), path_(std::move(other.path_)) {}

TSettingKey::~TSettingKey() {
    try {
        Close(TSaveFailure::Report);
    } catch (...) { // nothing may leave a destructor; a failed write is already kept as a problem
    }
}

bool TSettingKey::ValueExists(std::string_view name) const { return Value(name).has_value(); }

std::optional<TRegData> TSettingKey::Value(std::string_view name) const {
    if (store_ == nullptr) throw std::logic_error("settings key used after Close");
    std::lock_guard lock(store_->mutex_);
    const TRegData* data = store_->view_.FindValue(path_, name);
    if (data == nullptr) return std::nullopt;
    return *data;
}

std::vector<std::string> TSettingKey::SubKeyNames() const {
    if (store_ == nullptr) throw std::logic_error("settings key used after Close");
    std::lock_guard lock(store_->mutex_);
    return store_->view_.SubKeys(path_);
}

void TSettingKey::Write(std::string_view name, TRegData data) {
    if (store_ == nullptr) throw std::logic_error("settings key used after Close");
    std::lock_guard lock(store_->mutex_);
    // The view was brought up to date when the key was opened: an equal value needs no write.
    if (const TRegData* old = store_->view_.FindValue(path_, name); old != nullptr && *old == data)
        return;
    store_->Record({path_, std::string(name), std::move(data)});
}

void TSettingKey::Close(TSaveFailure onFailure) {
    if (store_ == nullptr) return;
    TSettingsStore* store = store_;
    store_ = nullptr;
    std::lock_guard lock(store->mutex_);
    store->EndScope(onFailure);
}

// ---- TSettingsStore ----

TSettingsStore::TSettingsStore(std::string file) : file_(std::move(file)) {}

void TSettingsStore::SetFile(std::string file) {
    std::lock_guard lock(mutex_);
    if (depth_ > 0)
        throw std::logic_error("the settings file cannot change while a key or batch is open");
    file_ = std::move(file);
    ResetLocked();
}

void TSettingsStore::ResetLocked() {
    loaded_ = false;
    identity_ = {};
    view_ = THive();
    pending_.clear();
    rewrite_ = false;
    blocked_.reset();
    notSavedReported_ = false;
    staleTempsRemoved_ = false;
    problems_.clear();
    loads_ = 0;
}

std::uint64_t TSettingsStore::LoadCount() const {
    std::lock_guard lock(mutex_);
    return loads_;
}

TSettingKey TSettingsStore::OpenKey(std::string_view path) {
    if (path.find_first_of("\r\n") != std::string_view::npos)
        throw std::invalid_argument("a settings key name cannot hold a line break: " +
                                    std::string(path));
    std::lock_guard lock(mutex_);
    Refresh();
    if (!view_.KeyExists(path)) Record({std::string(path), std::nullopt, {}});
    ++depth_;
    return TSettingKey(*this, std::string(path));
}

void TSettingsStore::BeginBatch() {
    std::lock_guard lock(mutex_);
    ++depth_;
}

void TSettingsStore::EndBatch(TSaveFailure onFailure) {
    std::lock_guard lock(mutex_);
    EndScope(onFailure);
}

TSettingsStore::TIdentity TSettingsStore::IdentityOf(const struct stat& st) {
    return {true,
            static_cast<std::uint64_t>(st.st_dev),
            static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec),
            static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

void TSettingsStore::EndScope(TSaveFailure onFailure) {
    if (depth_ > 0) --depth_;
    if (depth_ == 0) Flush(onFailure);
}

void TSettingsStore::Flush(TSaveFailure onFailure) {
    if (pending_.empty() && !rewrite_) return;
    try {
        CommitLocked();
    } catch (const ERegistryError& e) {
        if (onFailure == TSaveFailure::Throw) throw;
        if (!notSavedReported_ && !blocked_) { // a blocked file was reported as such
            notSavedReported_ = true;
            problems_.push_back({TSettingsProblem::TKind::NotSaved, file_, {}, e.what()});
        }
    }
}

void TSettingsStore::Apply(const TChange& change) {
    if (change.Name)
        view_.SetValue(change.Key, *change.Name, change.Data);
    else
        view_.CreateKey(change.Key);
}

void TSettingsStore::Record(TChange change) {
    Apply(change);
    pending_.push_back(std::move(change));
}

// Brings the view up to date with the file; after a broken file was moved aside, writes what
// the store holds in its place (unless a batch will do so at its end).
void TSettingsStore::Refresh() {
    if (file_.empty()) {
        loaded_ = true;
        return;
    }
    LoadLocked(false);
    if (rewrite_ && depth_ == 0) Flush(TSaveFailure::Report);
}

void TSettingsStore::LoadLocked(bool underFileLock) {
    TIdentity now;
    struct stat st {};
    if (::stat(file_.c_str(), &st) == 0) {
        now = IdentityOf(st);
    } else if (errno != ENOENT && errno != ENOTDIR) {
        Block(TSettingsProblem::TKind::Unreadable, ErrnoText(errno));
        return;
    }
    if (loaded_ && !blocked_ && now == identity_) return;

    if (!now.Exists) { // no file yet, or it was removed: the registry is empty but for our changes
        if (!loaded_ || identity_.Exists || blocked_) {
            view_ = THive();
            for (const TChange& change : pending_) Apply(change);
        }
        identity_ = now;
        loaded_ = true;
        blocked_.reset();
        return;
    }

    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        Block(TSettingsProblem::TKind::Unreadable, ErrnoText(errno));
        return;
    }
    std::string text, error;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) text.reserve(static_cast<std::size_t>(st.st_size));
    const bool read = regular && ReadAll(fd, text, error);
    ::close(fd);
    if (!regular) error = "it is not a regular file";
    if (!read) {
        Block(TSettingsProblem::TKind::Unreadable, error);
        return;
    }
    ++loads_;
    try {
        view_ = THive::Parse(text);
    } catch (const EHiveSyntax& fault) {
        if (underFileLock) {
            KeepBrokenFile(fault);
            return;
        }
        // Look again under the lock: a writer may be replacing the file right now.
        std::string lockError;
        const std::string target = LinkTarget(file_, lockError);
        const auto lock =
            target.empty() ? std::nullopt : TFileLock::Take(target + ".lock", lockError);
        if (!lock) {
            Block(TSettingsProblem::TKind::Unparsable,
                  std::string(fault.what()) + "; " + lockError);
            return;
        }
        LoadLocked(true);
        return;
    }
    for (const TChange& change : pending_) Apply(change);
    identity_ = IdentityOf(st);
    loaded_ = true;
    blocked_.reset();
}

// Called under the file lock with a file that is no registry export: it moves out of the way
// under a name of its own, so that nothing in it is lost and nothing of it is overwritten.
void TSettingsStore::KeepBrokenFile(const EHiveSyntax& fault) {
    // A link stays where it is; the file it names moves aside, and the next write goes through
    // the link again.
    std::string error;
    const std::string target = LinkTarget(file_, error);
    const std::string keptAs = target.empty() ? std::string() : BrokenFileName(target);
    if (target.empty() || ::rename(target.c_str(), keptAs.c_str()) != 0) {
        Block(TSettingsProblem::TKind::Unparsable,
              std::string(fault.what()) +
                  "; moving it aside failed: " + (target.empty() ? error : ErrnoText(errno)));
        return;
    }
    problems_.push_back({TSettingsProblem::TKind::Unparsable, file_, keptAs, fault.what()});
    if (loaded_) {
        rewrite_ = true; // what this run had read before stays and is written back
    } else {
        view_ = THive(); // the first look: start on defaults
        for (const TChange& change : pending_) Apply(change);
    }
    identity_ = {};
    loaded_ = true;
    blocked_.reset();
}

void TSettingsStore::Block(TSettingsProblem::TKind kind, const std::string& reason) {
    if (!blocked_) problems_.push_back({kind, file_, {}, reason});
    blocked_ = reason;
    if (!loaded_) {
        view_ = THive();
        for (const TChange& change : pending_) Apply(change);
        loaded_ = true;
    }
}

// The write of the hive: under the lock beside the file it names in the end (through links, so
// that every path to one hive takes the same lock), merged with what is there now, written to a
// temporary file beside that file and renamed over it, so that a link to the hive stays a link.
void TSettingsStore::CommitLocked() {
    if (file_.empty()) throw WriteError(file_, "there is no home folder to keep it in");
    // A file that cannot be read is never replaced, and nothing is made beside it either.
    LoadLocked(false);
    if (blocked_) throw WriteError(file_, "the file there could not be read (" + *blocked_ + ")");
    std::string error;
    const std::string target = LinkTarget(file_, error);
    if (target.empty()) throw WriteError(file_, error);
    if (!MakeFolders(FolderOf(target), error)) throw WriteError(file_, error);
    const auto lock = TFileLock::Take(target + ".lock", error);
    if (!lock) throw WriteError(file_, error);
    LoadLocked(true); // merge: another running copy may have written since we last looked
    if (blocked_) throw WriteError(file_, "the file there could not be read (" + *blocked_ + ")");
    if (!staleTempsRemoved_) {
        RemoveStaleTemps(target);
        staleTempsRemoved_ = true;
    }
    WriteFile(view_.Serialise(), target);
    struct stat st {};
    if (::stat(file_.c_str(), &st) == 0) identity_ = IdentityOf(st);
    pending_.clear();
    rewrite_ = false;
    notSavedReported_ = false;
}

// Writes a temporary file beside `target`, syncs it and renames it over `target`, so that the
// hive is always either the old or the new file, whole. The temporary name is hidden and of the
// program's own form (".registry.reg.twinfold-XXXXXX"): scans never list it, and the first write
// of a later run removes it should this one be killed before its rename.
void TSettingsStore::WriteFile(const std::string& text, const std::string& target) {
    std::string temp = FolderOf(target) + "/." + NameOf(target) + ".twinfold-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) throw WriteError(file_, "cannot create a temporary file: " + ErrnoText(errno));
    // The new file keeps the old one's permissions, and gets a modification time later than
    // the old one's to the nanosecond: file systems stamp times from a coarse clock and reuse
    // inode numbers, and readers must still tell two quick writes of the same size apart.
    struct timespec times[2] = {{0, UTIME_OMIT}, {}};
    ::clock_gettime(CLOCK_REALTIME, &times[1]);
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        ::fchmod(fd, st.st_mode & 07777);
        if (times[1].tv_sec < st.st_mtim.tv_sec ||
            (times[1].tv_sec == st.st_mtim.tv_sec && times[1].tv_nsec <= st.st_mtim.tv_nsec)) {
            times[1] = st.st_mtim;
            if (++times[1].tv_nsec == 1'000'000'000) {
                times[1].tv_nsec = 0;
                ++times[1].tv_sec;
            }
        }
    }
    bool ok = WriteAll(fd, text) && ::futimens(fd, times) == 0 && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        throw WriteError(file_, ErrnoText(error));
    }
    const int dir = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir); // the rename itself reaches the disk
        ::close(dir);
    }
}

// ---- The store of the process ----

std::string SettingsFileFor(const char* overrideFile, const char* xdgConfigHome, const char* home) {
    if (overrideFile != nullptr && *overrideFile != '\0') return overrideFile;
    std::string base;
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/')
        base = xdgConfigHome;
    else if (home != nullptr && *home != '\0')
        base = std::string(home) + "/.config";
    else
        return {};
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/Brindlewick/registry.reg";
}

std::string DefaultSettingsFile() {
    const char* home = std::getenv("HOME");
    std::string fromPasswd;
    if (home == nullptr || *home == '\0') {
        struct passwd pw {};
        struct passwd* found = nullptr;
        char buf[4096];
        if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr)
            fromPasswd = found->pw_dir;
        home = fromPasswd.c_str();
    }
    return SettingsFileFor(std::getenv("TWINFOLD_SETTINGS_FILE"), std::getenv("XDG_CONFIG_HOME"),
                           home);
}

TSettingsStore& SettingsStore() {
    static TSettingsStore store(DefaultSettingsFile());
    return store;
}

void SetSettingsFile(std::string file) { SettingsStore().SetFile(std::move(file)); }

std::optional<TSettingsProblem> TakeSettingsProblem() { return SettingsStore().TakeProblem(); }
