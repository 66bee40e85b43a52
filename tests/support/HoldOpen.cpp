// Test helper (Windows): opens the file its argument names for writing, sharing reading and
// writing, answers '1' on standard output once it holds it ('0' when it cannot), and keeps it
// open until its standard input ends.
#include <windows.h>
#include <shellapi.h>

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 2) return 2;
    const HANDLE file = ::CreateFileW(argv[1], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const char answer = file != INVALID_HANDLE_VALUE ? '1' : '0';
    DWORD n = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), &answer, 1, &n, nullptr);
    char buf[64];
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) {
    }
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    return 0;
}
