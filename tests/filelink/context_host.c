/* A host program in plain C, linked against the library, that drives several
 * controllers at once through the context interface, and checks that the
 * one engine behind the six exports refuses misuse instead of mixing
 * answers:
 *   - two contexts on two threads, each reading files of its own from a
 *     simulated controller of its own (ncsim over UDP), every byte checked;
 *   - two threads calling the six exports at once: every request either
 *     gets its own answer or is refused with 0xAB, never another's answer;
 *   - a request from inside a callback is refused with 0xAB;
 *   - a callback cleared from inside a callback ends the request with 0xFF;
 *   - a huge retry count on a silent link still ends.
 * Usage: context_host NCSIM */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "filelink.h"

static int failures;
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

/* ---- A simulated controller per context ---- */

struct Controller {
    pid_t pid;
    char root[256];
    unsigned short port;
};

static int StartController(const char *ncsim, int index, struct Controller *c) {
    snprintf(c->root, sizeof c->root, "/tmp/filelink-ctx-%d-%d", (int)getpid(), index);
    mkdir(c->root, 0700);
    /* Files whose contents say which controller holds them. */
    for (int f = 0; f < 3; ++f) {
        char path[320];
        snprintf(path, sizeof path, "%s/F%d.NC", c->root, f);
        FILE *out = fopen(path, "wb");
        if (out == NULL) return 0;
        for (int i = 0; i < 700 + 300 * f + 50 * index; ++i) fputc('A' + (i * 7 + index * 3 + f) % 26, out);
        fclose(out);
    }
    int out[2];
    if (pipe(out) != 0) return 0;
    c->pid = fork();
    if (c->pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(ncsim, ncsim, "--udp", "127.0.0.1:0", "--root", c->root, (char *)NULL);
        _exit(127);
    }
    close(out[1]);
    /* Its first line on stdout: HOST:PORT. */
    char line[128];
    size_t n = 0;
    while (n + 1 < sizeof line && read(out[0], line + n, 1) == 1 && line[n] != '\n') ++n;
    line[n] = 0;
    close(out[0]);
    const char *colon = strrchr(line, ':');
    c->port = colon ? (unsigned short)atoi(colon + 1) : 0;
    return c->port != 0;
}

static void StopController(struct Controller *c) {
    if (c->pid > 0) {
        kill(c->pid, SIGTERM);
        waitpid(c->pid, NULL, 0);
    }
    char command[512];
    snprintf(command, sizeof command, "rm -rf '%s'", c->root);
    if (system(command) != 0) fprintf(stderr, "could not remove %s\n", c->root);
}

/* The host's link of one context: a UDP socket aimed at its controller. */
struct HostLink {
    int socket;
    struct sockaddr_in controller;
};

static uint8_t UdpReceive(void *user, uint8_t *buffer, int32_t *count) {
    struct HostLink *link = user;
    char datagram[4096];
    const ssize_t n = recv(link->socket, datagram, sizeof datagram, 0);
    if (n <= 0 || n > 2100) return 255;
    memcpy(buffer, datagram, (size_t)n);
    *count = (int32_t)n;
    return 0;
}

static void UdpSend(void *user, const char *text) {
    struct HostLink *link = user;
    const char *lf = strchr(text, '\n');
    if (lf == NULL) return;
    sendto(link->socket, text, (size_t)(lf - text) + 1, 0, (const struct sockaddr *)&link->controller,
           sizeof link->controller);
}

static uint32_t BigEndian(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* Reads a file block by block on `ctx`; the byte count, or -1. */
static long ReadFile(filelink_t *ctx, const char *name, char *out, size_t capacity) {
    uint8_t buffer[1024];
    uint16_t length = (uint16_t)(4 + strlen(name));
    memset(buffer, 0, 4);
    memcpy(buffer + 4, name, strlen(name));
    if (filelink_read_file_req(ctx, 1, &length, buffer) != 0 || length < 12) return -1;
    const uint32_t blocks = BigEndian(buffer + 4);
    const uint32_t size = BigEndian(buffer + 8);
    size_t got = 0;
    for (uint32_t k = 1; k <= blocks; ++k) {
        buffer[0] = (uint8_t)(k >> 24);
        buffer[1] = (uint8_t)(k >> 16);
        buffer[2] = (uint8_t)(k >> 8);
        buffer[3] = (uint8_t)k;
        length = 4;
        if (filelink_read_file_req(ctx, 1, &length, buffer) != 0 || length < 4 || BigEndian(buffer) != k) return -1;
        const size_t n = length - 4u;
        if (got + n > capacity) return -1;
        memcpy(out + got, buffer + 4, n);
        got += n;
    }
    return got == size ? (long)got : -1;
}

struct ContextJob {
    struct Controller *controller;
    int wrong;  /* reads that came back with other bytes */
    int failed; /* reads that failed cleanly */
};

static void *ContextThread(void *argument) {
    struct ContextJob *job = argument;
    struct HostLink link;
    link.socket = socket(AF_INET, SOCK_DGRAM, 0);
    struct timeval wait = {0, 100000};
    setsockopt(link.socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    memset(&link.controller, 0, sizeof link.controller);
    link.controller.sin_family = AF_INET;
    link.controller.sin_port = htons(job->controller->port);
    link.controller.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    filelink_t *ctx = filelink_new(1, 0, 5);
    filelink_set_callbacks(ctx, UdpReceive, UdpSend, &link);
    char mine[4096];
    for (int round = 0; round < 40; ++round) {
        const int f = round % 3;
        char name[16];
        char path[320];
        snprintf(name, sizeof name, "\\F%d.NC", f);
        snprintf(path, sizeof path, "%s/F%d.NC", job->controller->root, f);
        FILE *in = fopen(path, "rb");
        const size_t expected = in ? fread(mine, 1, sizeof mine, in) : 0;
        if (in) fclose(in);
        char read[4096];
        const long n = ReadFile(ctx, name, read, sizeof read);
        if (n < 0) {
            ++job->failed;
        } else if ((size_t)n != expected || memcmp(read, mine, expected) != 0) {
            ++job->wrong;
        }
    }
    filelink_free(ctx);
    close(link.socket);
    return NULL;
}

/* ---- The one engine of the six exports, hammered and misused ---- */

/* An echo device: the answer to a read-type request is the request's own
 * frame (a normal answer carries the same bytes). Only the running request
 * touches it: the engine refuses any other before it sends. */
static char echoFrame[2100];
static int32_t echoLength;
static int echoWaiting;

static void EchoSend(const char *text) {
    sched_yield();  /* widens the window in which the other thread calls in */
    const char *lf = strchr(text, '\n');
    echoLength = (int32_t)(lf - text) + 1;
    memcpy(echoFrame, text, (size_t)echoLength);
    echoWaiting = 1;
}

static uint8_t EchoReceive(uint8_t *buffer, int32_t *count) {
    if (!echoWaiting) return 255;
    echoWaiting = 0;
    memcpy(buffer, echoFrame, (size_t)echoLength);
    *count = echoLength;
    return 0;
}

struct Hammer {
    int index;
    int mine;     /* answers that were this thread's own */
    int refused;  /* 0xAB */
    int wrong;    /* success with another's answer, or any other code */
};

static pthread_barrier_t hammerStart;

static void *HammerThread(void *argument) {
    struct Hammer *h = argument;
    pthread_barrier_wait(&hammerStart);
    /* Until 1000 requests had their answer: refused ones go again, as a
     * host that sees 0xAB would do. */
    for (long i = 0; h->mine < 1000 && i < 100000000L; ++i) {
        uint8_t buffer[1024];
        const int n = snprintf((char *)buffer, sizeof buffer, "thread %d request %ld", h->index, i);
        uint16_t length = (uint16_t)n;
        const uint8_t code = KORA_ModbusReadFileReq(1, &length, buffer);
        if (code == 0 && length == n && memcmp(buffer, "thread ", 7) == 0 &&
            atoi((const char *)buffer + 7) == h->index && atol(strstr((char *)buffer, "request ") + 8) == i) {
            ++h->mine;
        } else if (code == 0xAB) {
            ++h->refused;
            sched_yield();  /* the other thread's request is running */
        } else {
            ++h->wrong;
        }
    }
    return NULL;
}

static int innerCode = -1;
static uint8_t ReenteringReceive(uint8_t *buffer, int32_t *count) {
    if (innerCode < 0) {
        uint8_t inner[1024] = "inner";
        uint16_t length = 5;
        innerCode = KORA_ModbusReadFileReq(1, &length, inner);
    }
    return EchoReceive(buffer, count);
}

static int clearingCalls;
static uint8_t ClearingReceive(uint8_t *buffer, int32_t *count) {
    (void)buffer;
    (void)count;
    ++clearingCalls;
    SetUartReceiveFun(NULL);
    return 255;
}

static uint8_t Silent(uint8_t *buffer, int32_t *count) {
    (void)buffer;
    (void)count;
    return 255;
}
static int silentSends;
static void CountSend(const char *text) {
    (void)text;
    ++silentSends;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s NCSIM\n", argv[0]);
        return 2;
    }

    /* Two contexts on two threads, two controllers. */
    struct Controller controllers[2];
    memset(controllers, 0, sizeof controllers);
    for (int i = 0; i < 2; ++i) {
        if (!StartController(argv[1], i, &controllers[i])) {
            fprintf(stderr, "could not start the simulator %s\n", argv[1]);
            return 1;
        }
    }
    struct ContextJob jobs[2] = {{&controllers[0], 0, 0}, {&controllers[1], 0, 0}};
    pthread_t threads[2];
    for (int i = 0; i < 2; ++i) pthread_create(&threads[i], NULL, ContextThread, &jobs[i]);
    for (int i = 0; i < 2; ++i) pthread_join(threads[i], NULL);
    for (int i = 0; i < 2; ++i) {
        printf("context %d: 40 reads, %d failed cleanly, %d wrong\n", i, jobs[i].failed, jobs[i].wrong);
        CHECK(jobs[i].wrong == 0);
        CHECK(jobs[i].failed == 0);
    }
    for (int i = 0; i < 2; ++i) StopController(&controllers[i]);

    /* The six exports from two threads at once. */
    ModbusInit(1, 0, 0);
    SetUartReceiveFun(EchoReceive);
    SetUartSendFrameFun(EchoSend);
    struct Hammer hammers[2] = {{0, 0, 0, 0}, {1, 0, 0, 0}};
    pthread_t hammerThreads[2];
    pthread_barrier_init(&hammerStart, NULL, 2);
    for (int i = 0; i < 2; ++i) pthread_create(&hammerThreads[i], NULL, HammerThread, &hammers[i]);
    for (int i = 0; i < 2; ++i) pthread_join(hammerThreads[i], NULL);
    for (int i = 0; i < 2; ++i) {
        printf("thread %d: %d own answers, %d refused (0xAB), %d wrong\n", i, hammers[i].mine, hammers[i].refused,
               hammers[i].wrong);
        CHECK(hammers[i].wrong == 0);
        CHECK(hammers[i].mine == 1000);
    }

    /* A request from inside a callback. */
    SetUartReceiveFun(ReenteringReceive);
    uint8_t buffer[1024] = "outer";
    uint16_t length = 5;
    CHECK(KORA_ModbusReadFileReq(1, &length, buffer) == 0);
    CHECK(length == 5 && memcmp(buffer, "outer", 5) == 0);
    CHECK(innerCode == 0xAB);

    /* A callback cleared from inside a callback. */
    ModbusInit(1, 0, 5);
    SetUartReceiveFun(ClearingReceive);
    length = 5;
    CHECK(KORA_ModbusReadFileReq(1, &length, buffer) == 0xFF);
    CHECK(clearingCalls == 1);

    /* A silent link with retries 0x7FFFFFFF still ends, after 256 tries. */
    ModbusInit(1, 0, 0x7FFFFFFF);
    SetUartReceiveFun(Silent);
    SetUartSendFrameFun(CountSend);
    length = 5;
    CHECK(KORA_ModbusReadFileReq(1, &length, buffer) == 0xFF);
    CHECK(silentSends == 256);

    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("context interface and singleton checks passed\n");
    return 0;
}
