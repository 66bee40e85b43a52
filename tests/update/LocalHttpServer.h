// A small HTTP/1.1 server on 127.0.0.1 for the tests: one thread accepts, one thread serves each
// connection, one request per connection. The handler decides every answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

struct THttpRequest {
    std::string Method;
    std::string Target; // as sent: a path, or a whole address when sent to a proxy
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    // The value of a header (name without regard to case); empty when it is missing.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
};

struct THttpReply {
    enum class TKind {
        Whole,       // status, headers and body, then the connection closes
        NeverAnswer, // reads the request and stays silent until the server stops
        EndlessBody, // status and headers, then Body followed by filler for ever
        Dripping,    // status and headers, then Body one byte every DripInterval
    };
    int Status = 200;
    std::string Reason = "OK";
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    TKind Kind = TKind::Whole;
    std::chrono::milliseconds DripInterval{100}; // the server's own pace, on its own thread

    static THttpReply Text(std::string body, std::string contentType = "text/plain");
    static THttpReply WithStatus(int status, std::string reason, std::string body = "");
    static THttpReply Redirect(int status, std::string location);
};

// The body compressed in the gzip format.
std::string Gzip(std::string_view body);

class TLocalHttpServer {
  public:
    using THandler = std::function<THttpReply(const THttpRequest&)>;

    explicit TLocalHttpServer(THandler handler);
    ~TLocalHttpServer(); // ends every connection, silent ones included, and joins the threads
    TLocalHttpServer(const TLocalHttpServer&) = delete;
    TLocalHttpServer& operator=(const TLocalHttpServer&) = delete;

    int Port() const { return port_; }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string Url(std::string_view path) const { return "http://" + Host() + std::string(path); }

    std::vector<THttpRequest> Requests() const;
    // Blocks until at least `count` requests have arrived.
    void WaitForRequests(std::size_t count) const;
    // Blocks until at least `count` dripping answers ended because the client let go of the
    // connection.
    void WaitForDripsCutOff(std::size_t count) const;

  private:
    void AcceptLoop();
    void Serve(int fd);

    THandler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    bool stopping_ = false;
    std::vector<THttpRequest> requests_;
    std::size_t dripsCutOff_ = 0;
    std::vector<int> connections_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// A port on 127.0.0.1 where nothing listens.
int UnusedPort();
