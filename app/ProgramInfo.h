// The program's window-side identity: application title, the window caption and the maker's web
// pages (the last two kept scrambled in the program file). The version and the identification
// text are those of update/ProgramInfo.h: ProgramVersion and ProgramIdent(separators).
#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <string>

// A text kept scrambled in the program file, unscrambled where it is used.
template <std::size_t N> class TScrambled {
public:
    consteval explicit TScrambled(const char (&text)[N]) {
        for (std::size_t i = 0; i < N - 1; ++i) bytes_[i] = static_cast<char>(text[i] ^ Key(i));
    }
    std::string Text() const {
        std::string s(N - 1, '\0');
        for (std::size_t i = 0; i < N - 1; ++i) s[i] = static_cast<char>(bytes_[i] ^ Key(i));
        return s;
    }

private:
    static constexpr char Key(std::size_t i) { return static_cast<char>(0x5A ^ ((i * 37 + 11) & 0x3F)); }
    std::array<char, N - 1> bytes_{};
};

// The main window's caption.
QString MainWindowCaption();

enum class TWebPage { Home, Order, Product };
// The address of one of the maker's web pages.
QString WebPageAddress(TWebPage page);
