// How the window's file views show a file's size and modification time: the size in bytes with
// the locale's digit grouping, the time as the locale's short date with a time to the second
// (one or two seconds decide between duplicates, newer files and conflicts).
#pragma once

#include <QString>

#include <cstdint>

class QDateTime;

QString FileSizeText(std::int64_t bytes);
QString FileTimeText(const QDateTime& time);
// The format FileTimeText uses for the locale in effect.
QString FileTimeFormat();
