// The Recycle Bin on Windows: one file at a time through the shell's file operation, which
// keeps what the desktop needs to put it back.
#include "platform/Trash.h"

#include "platform/FileOpsResult.h"
#include "platform/FileOpsWin32Internal.h"

#include <cstdio>
#include <string>
#include <vector>
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

namespace platform {

using detail::ChangedSinceScan;
using detail::Failure;
using detail::IsFolder;
using detail::Refusal;
using detail::ShownPath;
using detail::SplitBelowRoot;
using detail::StillAsSeen;
using detail::Win32Failure;

namespace {

// The path as the shell takes it: without the long-path prefix, within MAX_PATH.
std::wstring ShellPath(const std::wstring& longPath) {
    if (longPath.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + longPath.substr(8);
    if (longPath.rfind(L"\\\\?\\", 0) == 0) return longPath.substr(4);
    return longPath;
}

// COM for the calling thread while the object lives, where the thread has none yet.
class TComScope {
  public:
    TComScope() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~TComScope() {
        if (SUCCEEDED(hr_)) ::CoUninitialize();
    }
    TComScope(const TComScope&) = delete;
    TComScope& operator=(const TComScope&) = delete;

  private:
    HRESULT hr_;
};

// Watches the shell's delete: it stops the operation before the shell would delete the file for
// good because the Recycle Bin cannot take it (a drive without one, a file too large for it),
// which the shell otherwise does without a word when asked to ask nothing.
// A COM interface has no destructor: the object is never deleted through it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class TRecycleOnly final : public IFileOperationProgressSink {
  public:
    bool WouldDestroy = false;
    HRESULT Result = S_OK; // of the delete itself

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFileOperationProgressSink)) {
            *out = static_cast<IFileOperationProgressSink*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the caller's stack for the whole operation.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE PreDeleteItem(DWORD flags, IShellItem*) override {
        if ((flags & TSF_DELETE_RECYCLE_IF_POSSIBLE) != 0) return S_OK;
        WouldDestroy = true;
        return HRESULT_FROM_WIN32(ERROR_CANCELLED);
    }
    HRESULT STDMETHODCALLTYPE PostDeleteItem(DWORD, IShellItem*, HRESULT hr, IShellItem*) override {
        Result = hr;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE StartOperations() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE FinishOperations(HRESULT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PreRenameItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostRenameItem(DWORD, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreNewItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostNewItem(DWORD, IShellItem*, LPCWSTR, LPCWSTR, DWORD, HRESULT, IShellItem*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UpdateProgress(UINT, UINT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResetTimer() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PauseTimer() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResumeTimer() override { return S_OK; }
};
#pragma GCC diagnostic pop

template <class T> struct TComPtr {
    T* P = nullptr;
    ~TComPtr() {
        if (P != nullptr) P->Release();
    }
};

enum class TShellOutcome { Done, Failed, Unavailable };

// The file to the Recycle Bin through IFileOperation, stopped where it would be deleted for
// good instead. Unavailable: the system has no such operation (as under some emulations).
TShellOutcome RecycleWithFileOperation(const std::wstring& path, HRESULT& error, bool& wouldDestroy) {
    TComPtr<IFileOperation> op;
    if (FAILED(::CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&op.P))))
        return TShellOutcome::Unavailable;
    TComPtr<IShellItem> item;
    error = ::SHCreateItemFromParsingName(path.c_str(), nullptr, IID_PPV_ARGS(&item.P));
    if (FAILED(error)) return TShellOutcome::Failed;
    if (FAILED(op.P->SetOperationFlags(FOF_NO_UI | FOFX_RECYCLEONDELETE | FOFX_EARLYFAILURE)))
        return TShellOutcome::Unavailable;
    TRecycleOnly sink;
    DWORD cookie = 0;
    const bool advised = SUCCEEDED(op.P->Advise(&sink, &cookie));
    error = op.P->DeleteItem(item.P, nullptr);
    if (error == E_NOTIMPL || !advised) return TShellOutcome::Unavailable;
    if (SUCCEEDED(error)) error = op.P->PerformOperations();
    if (error == E_NOTIMPL) return TShellOutcome::Unavailable;
    op.P->Unadvise(cookie);
    BOOL aborted = FALSE;
    op.P->GetAnyOperationsAborted(&aborted);
    wouldDestroy = sink.WouldDestroy;
    if (SUCCEEDED(error) && FAILED(sink.Result)) error = sink.Result;
    if (SUCCEEDED(error) && (aborted || wouldDestroy)) error = HRESULT_FROM_WIN32(ERROR_CANCELLED);
    return SUCCEEDED(error) ? TShellOutcome::Done : TShellOutcome::Failed;
}

// The older shell call, where IFileOperation is not there. It cannot be stopped before a
// delete for good; it is asked to warn in that case rather than destroy the file silently.
bool RecycleWithShFileOperation(const std::wstring& path, int& error) {
    std::wstring from = path;
    from.push_back(L'\0'); // a list of names, ended by an empty one
    SHFILEOPSTRUCTW op {};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT | FOF_WANTNUKEWARNING;
    error = ::SHFileOperationW(&op);
    if (error == 0 && op.fAnyOperationsAborted) error = ERROR_CANCELLED;
    return error == 0;
}

} // namespace

namespace detail {

TFileOpResult RecycleEntry(const std::wstring& longPath, const std::string& what,
                           const TSeenFile& seen, TFileOpStep changedStep, std::string_view notDone,
                           const std::function<int(TFileOpStep)>& hook) {
    // The entry itself: a link is recycled as a link, never what it names.
    const DWORD a = ::GetFileAttributesW(longPath.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return Win32Failure(TFileOpStep::Trash, ::GetLastError(), what);
    // A folder where the scan saw a file has taken its place since.
    if (IsFolder(a) && seen.Kind == TSeenFile::TKind::File)
        return ChangedSinceScan(changedStep, notDone);
    if (IsFolder(a)) return Refusal(TFileOpStep::Trash, EISDIR, what + ": the path names a folder");
    if ((a & FILE_ATTRIBUTE_DEVICE) != 0)
        return Refusal(TFileOpStep::Trash, EINVAL, what + ": the path names no file but a device; it is never moved");
    if (!StillAsSeen(longPath, seen)) return ChangedSinceScan(changedStep, notDone);
    const std::wstring path = ShellPath(longPath);
    if (path.size() >= MAX_PATH)
        return Refusal(TFileOpStep::Trash, ENAMETOOLONG, what + ": the path is too long for the Recycle Bin");
    if (hook)
        if (const int e = hook(TFileOpStep::Trash); e != 0)
            return Failure(TFileOpStep::Trash, e, what);

    TComScope com;
    HRESULT hr = S_OK;
    bool wouldDestroy = false;
    switch (RecycleWithFileOperation(path, hr, wouldDestroy)) {
    case TShellOutcome::Done: break;
    case TShellOutcome::Failed: {
        if (wouldDestroy)
            return Refusal(TFileOpStep::Trash, EXDEV,
                           what + ": the Recycle Bin cannot take it (no Recycle Bin on its drive, or the file is "
                                  "too large for it), and it is not deleted for good instead");
        if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return Win32Failure(TFileOpStep::Trash, HRESULT_CODE(hr), what);
        char code[16] = {};
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
        return Refusal(TFileOpStep::Trash, EIO, what + ": the shell's file operation failed (" + code + ")");
    }
    case TShellOutcome::Unavailable: {
        int error = 0;
        if (!RecycleWithShFileOperation(path, error))
            return Win32Failure(TFileOpStep::Trash, static_cast<DWORD>(error), what);
        break;
    }
    }
    // The shell reports success also for a file it left in place (held open elsewhere).
    if (::GetFileAttributesW(longPath.c_str()) != INVALID_FILE_ATTRIBUTES)
        return Refusal(TFileOpStep::Trash, EBUSY, what + ": the file is still there after the shell's operation");
    return {};
}

} // namespace detail

TFileOpResult TrashOneFile(const TTreePath& file, const TTrashOptions& options) {
    const std::string what = "Cannot move '" + ShownPath(file.Path) + "' to the trash";
    std::wstring root;
    std::vector<std::wstring> parts;
    if (TFileOpResult r = SplitBelowRoot(file, false, root, parts); !r.Ok()) return r;
    TFolderCache own;
    TFolderCache::TImpl::TEntry* folder = nullptr;
    if (TFileOpResult r = (options.Folders != nullptr ? *options.Folders : own)
                              .Impl()
                              .Resolve(root, parts, parts.size() - 1, TFileOpStep::Trash, what,
                                       "moved to the trash", nullptr, nullptr, folder);
        !r.Ok())
        return r;
    return detail::RecycleEntry(folder->Long + parts.back(), what, options.Seen, TFileOpStep::Trash,
                                "Not moved to the trash", options.FaultHook);
}

} // namespace platform
