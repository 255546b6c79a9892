// dncd: drives every controller of a shop from one service. Machines, the
// job queue and its history live in DATA/dncd.db; the API listens on
// --listen (loopback unless TLS or --insecure-http says otherwise).
#include <httplib.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <thread>

#include "dncd/api.h"
#include "dncd/demo.h"
#include "dncd/journal_write.h"
#include "dncd/listen.h"
#include "dncd/scheduler.h"
#include "dncd/service.h"
#include "dncd/token.h"
#include "dncd/watcher.h"
#include "platform/files.h"

namespace {

struct Options {
    std::string data;
    std::string listen = "127.0.0.1:8750";
    std::string tlsCert, tlsKey;
    bool insecureHttp = false;
    double pollSeconds = 15;
    double outboxSettleSeconds = 2;
    std::string journal;
    bool demo = false;
};

int Fail(const std::string &message) {
    std::fprintf(stderr, "dncd: %s\n", message.c_str());
    return 1;
}

// SIGINT and SIGTERM end the service: taken on a thread of their own, so
// no system call of a worker is ever cut short by them.
std::thread SignalWaiter(httplib::Server &server, dncd::EventHub &events) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return std::thread([&server, &events, signals] {
        int signal = 0;
        sigwait(&signals, &signal);
        std::fprintf(stderr, "dncd: stopping (signal %d)\n", signal);
        // Open event streams are ended first, so their readers see the
        // stream end rather than a cut connection.
        events.Close();
        server.stop();
    });
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    CLI::App app{"dncd: one service drives every controller of a shop"};
    // An option given twice takes its last value, as scripts that add to a command line expect.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--data", o.data, "data folder: database, token, job files, backups, outbox");
    app.add_option("--listen", o.listen, "ADDR:PORT of the API (default 127.0.0.1:8750; port 0: any free one)");
    app.add_option("--tls-cert", o.tlsCert, "certificate file (PEM): the API speaks HTTPS");
    app.add_option("--tls-key", o.tlsKey, "private key file (PEM) of --tls-cert");
    app.add_flag("--insecure-http", o.insecureHttp, "allow plain HTTP on an address other than loopback");
    app.add_option("--poll", o.pollSeconds, "seconds between state queries of an idle line (default 15)")
        ->check(CLI::Range(0.05, 86400.0));
    app.add_option("--outbox-settle", o.outboxSettleSeconds,
                   "seconds a file in the outbox must stay unchanged before it is sent (default 2)")
        ->check(CLI::Range(0.0, 3600.0));
    app.add_option("--journal", o.journal, "the transfer journal to append to (default: dncctl's)");
    app.add_flag("--demo", o.demo, "start with simulated controllers in a fresh data folder");
    app.set_version_flag("--version", "dncd 0.1");
    CLI11_PARSE(app, argc, argv);

    // Blocked before any thread starts, so every thread inherits it and
    // only the waiter takes them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A client that goes away mid-answer is the server's business, not a reason to end.
    signal(SIGPIPE, SIG_IGN);
    // A file size limit must fail the write that passes it, with an error
    // the job reports, not end the service.
    signal(SIGXFSZ, SIG_IGN);

    std::unique_ptr<dncd::Demo> demo;
    if (o.demo) {
        std::string error;
        demo = dncd::Demo::Start(o.data, &error);
        if (!demo) return Fail("demo: " + error);
        o.data = demo->DataDir();
    }
    if (o.data.empty()) return Fail("--data DIR is required (or --demo)");
    dncd::ListenAddress listen;
    if (const std::string error = dncd::ParseListen(o.listen, &listen); !error.empty()) return Fail(error);
    const bool tls = !o.tlsCert.empty() || !o.tlsKey.empty();
    if (tls && (o.tlsCert.empty() || o.tlsKey.empty())) return Fail("--tls-cert and --tls-key go together");
    if (!dncd::IsLoopback(listen.host) && !tls && !o.insecureHttp) {
        return Fail("refusing to listen on " + listen.host +
                    " with plain HTTP: the token would cross the network readable; give --tls-cert FILE "
                    "--tls-key FILE, or --insecure-http on a network you trust");
    }
    if (const int failed = platform::MakeFolders(o.data); failed != 0) {
        return Fail("cannot make the data folder " + o.data + ": " + platform::ErrorText(failed));
    }
    if (!o.journal.empty()) dncd::SetJournalPath(o.journal);

    std::string error;
    const std::string token = dncd::LoadOrCreateToken(o.data, &error);
    if (token.empty()) return Fail(error);
    std::unique_ptr<dncd::Store> store = dncd::OpenSqliteStore(o.data + "/dncd.db", &error);
    if (!store) return Fail(error);
    dncd::ServiceConfig config{o.data, std::chrono::milliseconds(int64_t(o.pollSeconds * 1000))};
    dncd::Service service(config, std::move(store));
    if (!service.Start(&error)) return Fail(error);
    if (demo && !demo->AddMachines(service, &error)) return Fail("demo: " + error);

    std::unique_ptr<httplib::Server> server;
    if (tls) {
        auto secure = std::make_unique<httplib::SSLServer>(o.tlsCert.c_str(), o.tlsKey.c_str());
        if (!secure->is_valid()) return Fail("cannot use --tls-cert " + o.tlsCert + " with --tls-key " + o.tlsKey);
        server = std::move(secure);
    } else {
        server = std::make_unique<httplib::Server>();
    }
    // Each open event stream holds a thread: room for them beside the requests.
    server->new_task_queue = [] { return new httplib::ThreadPool(48); };
    dncd::InstallApi(*server, service, token);
    int port = listen.port;
    if (port == 0) {
        port = server->bind_to_any_port(listen.host.c_str());
        if (port < 0) return Fail("cannot listen on " + listen.host);
    } else if (!server->bind_to_port(listen.host.c_str(), port)) {
        return Fail("cannot listen on " + o.listen + " (in use, or not an address of this computer)");
    }
    const std::string url = std::string(tls ? "https" : "http") + "://" +
                            (listen.host.find(':') != std::string::npos ? "[" + listen.host + "]" : listen.host) +
                            ":" + std::to_string(port) + "/";
    dncd::Watcher watcher(service, std::chrono::milliseconds(int64_t(o.outboxSettleSeconds * 1000)));
    dncd::Scheduler scheduler(service);
    std::thread waiter = SignalWaiter(*server, service.Events());
    std::printf("%s\n", url.c_str());
    if (demo) std::printf("token %s\n", token.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "dncd: listening on %s, data in %s\n", url.c_str(), o.data.c_str());
    server->listen_after_bind();
    // The server has stopped: the rest follows in order.
    scheduler.Stop();
    watcher.Stop();
    service.Stop();
    if (waiter.joinable()) {
        // A stop that came from elsewhere than a signal: wake the waiter.
        pthread_kill(waiter.native_handle(), SIGTERM);
        waiter.join();
    }
    return 0;
}
