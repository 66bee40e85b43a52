#include "LocalHttpServer.h"

#include "support/Environment.h"

#include <zlib.h>

#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// Winsock under the same names. Socket handles are small numbers, kept in an int as on Linux.
const bool kWinsockStarted = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();
constexpr int SOCK_CLOEXEC = 0;
constexpr int MSG_NOSIGNAL = 0;
constexpr int SHUT_WR = SD_SEND;
constexpr int SHUT_RDWR = SD_BOTH;
using ssize_t = long long;
int OpenSocket() { return static_cast<int>(::socket(AF_INET, SOCK_STREAM, 0)); }
int AcceptSocket(int fd) { return static_cast<int>(::accept(static_cast<SOCKET>(fd), nullptr, nullptr)); }
void CloseSocket(int fd) { ::closesocket(static_cast<SOCKET>(fd)); }
int strncasecmp(const char* a, const char* b, std::size_t n) { return ::_strnicmp(a, b, n); }
#else
int OpenSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
int AcceptSocket(int fd) { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
void CloseSocket(int fd) { ::close(fd); }
#endif

// Requests to the test servers go straight to them, whatever proxy the machine has set.
const bool kProxiesCleared = [] {
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTPS_PROXY",
                             "ALL_PROXY", "NO_PROXY"})
        UnsetEnvironment(name);
    return true;
}();

bool SameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), static_cast<int>(data.size()), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads one request; false when the connection ends first.
bool ReadRequest(int fd, THttpRequest& request) {
    std::string in;
    char buf[4096];
    std::size_t headEnd;
    while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        in.append(buf, static_cast<std::size_t>(n));
    }
    const std::string head = in.substr(0, headEnd);
    std::size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const std::size_t s1 = first.find(' ');
    const std::size_t s2 = first.find(' ', s1 + 1);
    request.Method = first.substr(0, s1);
    request.Target = first.substr(s1 + 1, s2 - s1 - 1);
    while (lineEnd != std::string::npos) {
        const std::size_t begin = lineEnd + 2;
        lineEnd = head.find("\r\n", begin);
        const std::string line =
            head.substr(begin, lineEnd == std::string::npos ? std::string::npos : lineEnd - begin);
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::size_t value = colon + 1;
        while (value < line.size() && line[value] == ' ')
            ++value;
        request.Headers.emplace_back(line.substr(0, colon), line.substr(value));
    }
    request.Body = in.substr(headEnd + 4);
    const std::string length = request.Header("Content-Length");
    const std::size_t want = length.empty() ? 0 : std::stoul(length);
    while (request.Body.size() < want) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        request.Body.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

std::string Head(const THttpReply& reply, bool withLength) {
    std::string out = "HTTP/1.1 " + std::to_string(reply.Status) + " " + reply.Reason + "\r\n";
    for (const auto& [name, value] : reply.Headers)
        out += name + ": " + value + "\r\n";
    if (withLength) out += "Content-Length: " + std::to_string(reply.Body.size()) + "\r\n";
    return out + "Connection: close\r\n\r\n";
}

} // namespace

std::string THttpRequest::Header(std::string_view name) const {
    for (const auto& [n, v] : Headers)
        if (SameNoCase(n, name)) return v;
    return {};
}

bool THttpRequest::HasHeader(std::string_view name) const {
    for (const auto& header : Headers)
        if (SameNoCase(header.first, name)) return true;
    return false;
}

THttpReply THttpReply::Text(std::string body, std::string contentType) {
    THttpReply r;
    r.Headers = {{"Content-Type", std::move(contentType)}};
    r.Body = std::move(body);
    return r;
}

THttpReply THttpReply::WithStatus(int status, std::string reason, std::string body) {
    THttpReply r;
    r.Status = status;
    r.Reason = std::move(reason);
    r.Headers = {{"Content-Type", "text/plain"}};
    r.Body = std::move(body);
    return r;
}

THttpReply THttpReply::Redirect(int status, std::string location) {
    THttpReply r = WithStatus(status, "Moved", "moved");
    r.Headers.emplace_back("Location", std::move(location));
    return r;
}

std::string Gzip(std::string_view body) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&z, static_cast<uLong>(body.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

TLocalHttpServer::TLocalHttpServer(THandler handler) : handler_(std::move(handler)) {
    listenFd_ = OpenSocket();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

TLocalHttpServer::~TLocalHttpServer() {
    {
        const std::lock_guard lock(m_);
        stopping_ = true;
        for (const int fd : connections_)
            ::shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
#ifdef _WIN32
    CloseSocket(listenFd_); // wakes the accept: Winsock has no shutdown of a listening socket
#else
    ::shutdown(listenFd_, SHUT_RDWR); // wakes the accept
#endif
    acceptor_.join();
    for (std::thread& t : workers_)
        t.join();
#ifndef _WIN32
    ::close(listenFd_);
#endif
}

std::vector<THttpRequest> TLocalHttpServer::Requests() const {
    const std::lock_guard lock(m_);
    return requests_;
}

void TLocalHttpServer::WaitForRequests(std::size_t count) const {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return requests_.size() >= count; });
}

void TLocalHttpServer::WaitForDripsCutOff(std::size_t count) const {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return dripsCutOff_ >= count; });
}

void TLocalHttpServer::AcceptLoop() {
    for (;;) {
        const int fd = AcceptSocket(listenFd_);
        const std::lock_guard lock(m_);
        if (stopping_ || fd < 0) {
            if (fd >= 0) CloseSocket(fd);
            return;
        }
        connections_.push_back(fd);
        workers_.emplace_back([this, fd] { Serve(fd); });
    }
}

void TLocalHttpServer::Serve(int fd) {
    THttpRequest request;
    if (ReadRequest(fd, request)) {
        {
            const std::lock_guard lock(m_);
            requests_.push_back(request);
        }
        cv_.notify_all();
        const THttpReply reply = handler_(request);
        switch (reply.Kind) {
        case THttpReply::TKind::Whole:
            SendAll(fd, Head(reply, true) + reply.Body);
            break;
        case THttpReply::TKind::NeverAnswer: {
            std::unique_lock lock(m_);
            cv_.wait(lock, [this] { return stopping_; });
            break;
        }
        case THttpReply::TKind::Dripping: {
            bool open = SendAll(fd, Head(reply, true));
            for (std::size_t i = 0; open && i < reply.Body.size(); ++i) {
                std::unique_lock lock(m_);
                if (cv_.wait_for(lock, reply.DripInterval, [this] { return stopping_; })) break;
                lock.unlock();
                open = SendAll(fd, std::string_view(reply.Body).substr(i, 1));
            }
            if (!open) {
                {
                    const std::lock_guard lock(m_);
                    ++dripsCutOff_;
                }
                cv_.notify_all();
            }
            break;
        }
        case THttpReply::TKind::EndlessBody: {
            const std::string filler(16384, 'x');
            bool open = SendAll(fd, Head(reply, false) + reply.Body);
            while (open) {
                {
                    const std::lock_guard lock(m_);
                    if (stopping_) break;
                }
                open = SendAll(fd, filler);
            }
            break;
        }
        }
    }
    // Lingers until the client has read everything and closes, so that no reset cuts the answer.
    ::shutdown(fd, SHUT_WR);
    char buf[256];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    const std::lock_guard lock(m_);
    std::erase(connections_, fd);
    CloseSocket(fd);
}

int UnusedPort() {
    const int fd = OpenSocket();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    CloseSocket(fd);
    return ntohs(addr.sin_port);
}
