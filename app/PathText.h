// Paths for display: native paths become QString only to be shown, and back for typed paths.
#pragma once

#include "platform/NativeString.h"

#include <QFile>
#include <QString>

#include <string_view>

inline QString PathText(std::string_view path) {
    return QFile::decodeName(QByteArray::fromRawData(path.data(), static_cast<qsizetype>(path.size())));
}

inline platform::NativeString NativePath(const QString& text) { return QFile::encodeName(text).toStdString(); }
