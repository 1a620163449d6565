/*
 * Wraps shell services: special folder paths, shortcut (.lnk) files read and written through the
 * ShellLink COM object, path comparison, the running program's file name, and opening a file with
 * its associated program. Each link function creates its TComScope before any TComPtr, so that
 * reverse destruction releases the objects before COM is uninitialized. Strings pass in and out as
 * UTF-8 through Widen and Narrow.
 */
#include "platform/win32/WinShell.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include "platform/win32/WinApi.h"

namespace win32 {

namespace {

// COM for this thread for as long as a call needs it; one that was started already stays.
class TComScope {
public:
    // SUCCEEDED also covers S_FALSE, which means COM was already running on this thread. That
    // success still needs a matching CoUninitialize. A failure such as a different apartment mode
    // leaves nothing to undo.
    TComScope() : started_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~TComScope() {
        if (started_) CoUninitialize();
    }
    TComScope(const TComScope&) = delete;
    TComScope& operator=(const TComScope&) = delete;

private:
    bool started_;
};

// Holds one reference and releases it at scope end. Out hands the empty slot to a creation or
// query call.
template <typename T> class TComPtr {
public:
    TComPtr() = default;
    ~TComPtr() {
        if (p_ != nullptr) p_->Release();
    }
    TComPtr(const TComPtr&) = delete;
    TComPtr& operator=(const TComPtr&) = delete;
    T** Out() { return &p_; }
    T* operator->() const { return p_; }
    T* Get() const { return p_; }

private:
    T* p_ = nullptr;
};

} // namespace

std::string FolderPath(int csidl) {
    wchar_t path[MAX_PATH];
    // CSIDL_FLAG_CREATE makes the folder if it does not exist. Failure yields an empty string.
    if (FAILED(SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT,
                                path)))
        return {};
    return Narrow(path);
}

bool WriteShellLink(const std::string& fileName, const std::string& description,
                    const std::string& target, const std::string& workingDir,
                    const std::string& arguments) {
    TComScope com;
    TComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(link.Out()))))
        return false;
    link->SetPath(Widen(target).c_str());
    link->SetWorkingDirectory(Widen(workingDir).c_str());
    link->SetArguments(Widen(arguments).c_str());
    link->SetDescription(Widen(description).c_str());
    TComPtr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.Out()))))
        return false;
    // TRUE makes the saved file the object's current file.
    return SUCCEEDED(file->Save(Widen(fileName).c_str(), TRUE));
}

bool ReadShellLink(const std::string& fileName, TShellLinkFields& link) {
    TComScope com;
    TComPtr<IShellLinkW> shellLink;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(shellLink.Out()))))
        return false;
    TComPtr<IPersistFile> file;
    if (FAILED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.Out()))) ||
        FAILED(file->Load(Widen(fileName).c_str(), STGM_READ)))
        return false;
    // Link fields are limited to MAX_PATH by the format; INFOTIPSIZE for the arguments.
    std::wstring text(INFOTIPSIZE, L'\0');
    const auto field = [&text](HRESULT result) {
        return SUCCEEDED(result) ? Narrow(text.c_str()) : std::string();
    };
    // SLGP_RAWPATH returns the target as stored, without expanding environment variables.
    link.Target = field(shellLink->GetPath(text.data(), MAX_PATH, nullptr, SLGP_RAWPATH));
    link.WorkingDir = field(shellLink->GetWorkingDirectory(text.data(), MAX_PATH));
    link.Arguments = field(shellLink->GetArguments(text.data(), INFOTIPSIZE));
    return true;
}

bool SamePath(const std::string& a, const std::string& b) {
    std::wstring wideA = Widen(a), wideB = Widen(b);
    for (std::wstring* path : {&wideA, &wideB})
        for (wchar_t& c : *path)
            if (c == L'/') c = L'\\';
    // Both paths use '\\' for this comparison and are compared case-insensitively without
    // resolving them, so "C:/A" equals "c:\a", but "C:\a\..\b" does not equal "C:\b".
    return CompareStringOrdinal(wideA.c_str(), static_cast<int>(wideA.size()), wideB.c_str(),
                                static_cast<int>(wideB.size()), TRUE) == CSTR_EQUAL;
}

std::string ModuleFile() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        // A count equal to the buffer size means the name was cut off, so the buffer doubles from
        // 260 to 520 and so on until the name fits.
        if (n < path.size()) return Narrow(path.substr(0, n));
        path.resize(path.size() * 2);
    }
}

bool ShellOpen(const std::string& fileName, const std::string& workingDir) {
    const std::wstring dir = Widen(workingDir);
    // An empty working folder is passed as null, so the system chooses the folder.
    const HINSTANCE rc = ShellExecuteW(nullptr, L"open", Widen(fileName).c_str(), nullptr,
                                       dir.empty() ? nullptr : dir.c_str(), SW_SHOWNORMAL);
    // Values above 32 mean the program was started.
    return reinterpret_cast<intptr_t>(rc) > 32;
}

} // namespace win32
