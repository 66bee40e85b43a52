#include "engine/RemoteRoot.h"

#include "platform/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

namespace {

constexpr std::string_view kScheme = "ssh://";

bool StartsWithScheme(std::string_view s) {
    if (s.size() < kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        const char c = s[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i]) return false;
    }
    return true;
}

// The short form: a host of two characters or more before the first ':', with no '/' in it
// (a path's folder), and an absolute path after it.
bool IsShortForm(std::string_view s) {
    const std::size_t colon = s.find(':');
    if (colon == std::string_view::npos || colon < 2) return false; // "C:/x" is a drive letter
    const std::string_view head = s.substr(0, colon);
    if (head.find('/') != std::string_view::npos || head.find('\\') != std::string_view::npos) return false;
    return colon + 1 < s.size() && s[colon + 1] == '/';
}

// The names of an absolute path, "." and empty ones left out.
std::vector<std::string_view> PathNames(std::string_view path) {
    // "/a//./b/" gives "a" and "b". The names are views into the caller's text, which must outlive
    // them.
    std::vector<std::string_view> names;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view name = path.substr(0, slash);
        if (!name.empty() && name != ".") names.push_back(name);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return names;
}

// Host names are compared as written, ASCII letters without regard to case; nothing is resolved.
bool SameHost(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Returns false in every case, so a bool function can report and leave in one statement. A null
// `error` means that the caller does not want the words.
bool Fail(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
}

bool SplitUserHost(std::string_view text, TRemoteRoot& out, std::string* error) {
    // The last '@' separates, so a user name may hold one itself: "a@b@nas" is user "a@b" on host
    // "nas". `out` may be partly filled when this fails, and is then not to be used.
    const std::size_t at = text.rfind('@');
    if (at != std::string_view::npos) {
        out.User = std::string(text.substr(0, at));
        text.remove_prefix(at + 1);
        if (out.User.empty()) return Fail(error, "the user name before '@' is empty");
    }
    if (text.empty()) return Fail(error, "the host name is missing");
    // A word that begins with '-' reads as an option on a command line; the user name is held to
    // the same rule below.
    if (text.front() == '-') return Fail(error, "a host name cannot begin with '-'");
    // The cast keeps bytes from 0x80 up from turning negative and being refused as control
    // characters. The user name is treated more mildly: a space is allowed there.
    for (const char c : text)
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '\\')
            return Fail(error, "the host name holds a space, a separator or a control character");
    out.Host = std::string(text);
    if (!out.User.empty() && out.User.front() == '-') return Fail(error, "a user name cannot begin with '-'");
    for (const char c : out.User)
        if (static_cast<unsigned char>(c) < ' ') return Fail(error, "the user name holds a control character");
    return true;
}

} // namespace

bool IsRemoteRoot(const platform::NativeString& root) {
    const std::string s = platform::Utf8FromNative(root);
    return StartsWithScheme(s) || IsShortForm(s);
}

std::optional<TRemoteRoot> ParseRemoteRoot(const platform::NativeString& root, std::string* error) {
    const std::string s = platform::Utf8FromNative(root);
    TRemoteRoot out;
    if (StartsWithScheme(s)) {
        std::string_view rest = std::string_view(s).substr(kScheme.size());
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) {
            Fail(error, "the folder is missing after the host (ssh://host/folder)");
            return std::nullopt;
        }
        std::string_view authority = rest.substr(0, slash);
        out.Path = std::string(rest.substr(slash));
        // user@host, user@host:port, user@[v6], user@[v6]:port
        const std::size_t at = authority.rfind('@');
        std::string_view hostPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
        // The '@' stays with the user part, so that SplitUserHost still sees it in "@nas" and can
        // report the empty user name.
        const std::string_view userPart = at == std::string_view::npos ? std::string_view() : authority.substr(0, at + 1);
        std::string_view host = hostPort, port;
        // The brackets keep the colons of an IPv6 address apart from the one before the port:
        // "[::1]:22" gives host "::1", without brackets, and port "22".
        if (!hostPort.empty() && hostPort.front() == '[') {
            const std::size_t close = hostPort.find(']');
            if (close == std::string_view::npos) {
                Fail(error, "an IPv6 address lacks its closing ']'");
                return std::nullopt;
            }
            host = hostPort.substr(1, close - 1);
            const std::string_view after = hostPort.substr(close + 1);
            if (!after.empty()) {
                if (after.front() != ':') {
                    Fail(error, "only a port may follow the host");
                    return std::nullopt;
                }
                port = after.substr(1);
            }
        } else if (const std::size_t colon = hostPort.rfind(':'); colon != std::string_view::npos) {
            host = hostPort.substr(0, colon);
            port = hostPort.substr(colon + 1);
        }
        if (!SplitUserHost(std::string(userPart) + std::string(host), out, error)) return std::nullopt;
        // "nas:" has a colon but no port and must reach the check below to be refused. Colons
        // inside brackets are no sign of a port. When none is given, Port keeps the value
        // TRemoteRoot starts with.
        if (!port.empty() || (hostPort.find(':') != std::string_view::npos && hostPort.front() != '[')) {
            int value = 0;
            // from_chars stops at the first character that is no digit, so `end` must be the end
            // of the text: "22x" is refused there, "70000" by the range, and a number too large
            // for int through `ec`.
            const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
            if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) {
                Fail(error, "the port is no number from 1 to 65535");
                return std::nullopt;
            }
            out.Port = value;
        }
    } else if (IsShortForm(s)) {
        // IsShortForm has made sure that this colon exists and that a slash follows it. This form
        // has no place for a port.
        const std::size_t colon = s.find(':');
        if (!SplitUserHost(std::string_view(s).substr(0, colon), out, error)) return std::nullopt;
        out.Path = s.substr(colon + 1);
    } else {
        // Neither form, so no faulty remote root but some other path: the empty error text lets
        // the caller tell this from a refusal.
        if (error) error->clear();
        return std::nullopt;
    }
    // A std::string can carry a zero byte, but C functions would end the path there. The host and
    // user checks have already refused one in their parts.
    for (const char c : out.Path)
        if (c == '\0') {
            Fail(error, "the folder holds a zero byte");
            return std::nullopt;
        }
    return out;
}

// The user name is not compared, since two users can reach the same folder. "nas:/a/b" and
// "nas:/a" share the name "a", and the first has one more, so it gives FirstInside. A root of "/"
// has no names and so contains every other folder of its host and port.
platform::TFolderRelation RelateRemoteRoots(const platform::NativeString& first, const platform::NativeString& second) {
    const std::optional<TRemoteRoot> a = ParseRemoteRoot(first), b = ParseRemoteRoot(second);
    if (!a || !b || !SameHost(a->Host, b->Host) || a->Port != b->Port) return platform::TFolderRelation::Apart;
    // The names point into a->Path and b->Path, so both parsed roots must live until the
    // comparison is done.
    const std::vector<std::string_view> namesA = PathNames(a->Path), namesB = PathNames(b->Path);
    const std::size_t common = std::min(namesA.size(), namesB.size());
    // Whole names are compared, with regard to case: "/data" and "/database" are Apart although
    // one text begins with the other.
    if (!std::equal(namesA.begin(), namesA.begin() + static_cast<std::ptrdiff_t>(common), namesB.begin()))
        return platform::TFolderRelation::Apart;
    if (namesA.size() == namesB.size()) return platform::TFolderRelation::Same;
    return namesA.size() > namesB.size() ? platform::TFolderRelation::FirstInside : platform::TFolderRelation::SecondInside;
}

// True for errors of the connection itself, one that was never made included. Errors about a file,
// such as ENOENT or EACCES, and a cancel (ECANCELED) give false.
bool IsConnectionLost(int error) {
    switch (error) {
    case ECONNRESET:
    case ECONNABORTED:
    case ECONNREFUSED:
    case EPIPE:
    case ENOTCONN:
#ifdef ESHUTDOWN
    // Guarded because not every platform defines this number.
    case ESHUTDOWN:
#endif
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET: return true;
    default: return false;
    }
}
