#include "i18n/BuiltinLanguage.h"

#include <zlib.h>

std::optional<std::string> Inflate(const TEmbeddedZlib& blob) {
    std::string out(blob.InflatedSize, '\0');
    uLongf outLength = static_cast<uLongf>(out.size());
    const int rc = ::uncompress(reinterpret_cast<Bytef*>(out.data()), &outLength, blob.Data,
                                static_cast<uLong>(blob.Size));
    if (rc != Z_OK || outLength != out.size()) return std::nullopt;
    return out;
}

std::string BuiltinLanguageBytes() {
    return Inflate(kBuiltinLanguage).value_or(std::string());
}
