#include "update/ProgramInfo.h"

#include <cstdlib>

std::string ProgramIdent(const TNumberSeparators& separators) {
    return "Twinfold Pro v" + FormatText("%.2f", {ProgramVersion}, separators) +
           " (two folders kept in step - www.brindlewick.com)";
}

std::string VersionFileUrl() {
    const char* env = std::getenv("TWINFOLD_VERSION_URL");
    return env != nullptr && *env != '\0' ? std::string(env) : std::string(kVersionFileUrl);
}
