// Paths for display: native paths become QString only to be shown, and back for typed paths.
// Native paths are bytes on Linux (decoded as the file system's names are) and UTF-16 on Windows,
// shown there with backslashes between the names as Windows users know them.
#pragma once

#include "platform/NativeString.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <string_view>

inline QString PathText(std::basic_string_view<platform::NativeChar> path) {
#ifdef _WIN32
    return QDir::toNativeSeparators(QString::fromWCharArray(path.data(), static_cast<qsizetype>(path.size())));
#else
    return QFile::decodeName(QByteArray::fromRawData(path.data(), static_cast<qsizetype>(path.size())));
#endif
}

inline platform::NativeString NativePath(const QString& text) {
#ifdef _WIN32
    // Qt's own paths use "/"; Windows names use backslashes (and cannot hold "/").
    return QDir::toNativeSeparators(text).toStdWString();
#else
    return QFile::encodeName(text).toStdString();
#endif
}
