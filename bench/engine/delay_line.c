// A userspace delay line for the WAN benchmark: every packet the router's FORWARD chain hands
// to NFQUEUE is held for a fixed time, or dropped at random, then let through in order.
//
//   delay_line QUEUE DELAY_MS LOSS_PERCENT [SEED]
//
// Runs until SIGTERM or SIGINT. The kernel segments GSO packets before queueing them (this
// program does not ask for whole GSO packets), so the loss falls on single segments.
#define _GNU_SOURCE
#include <errno.h>
#include <arpa/inet.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netlink.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#ifndef NF_DROP
#define NF_DROP 0
#define NF_ACCEPT 1
#endif
#ifndef SOL_NETLINK
#define SOL_NETLINK 270
#endif

#define RING 262144  // packets in flight at most (a few seconds at the fastest profile)

static volatile sig_atomic_t stopping = 0;
static void on_signal(int sig) { (void)sig; stopping = 1; }

static uint32_t ring_id[RING];
static uint64_t ring_due[RING];  // nanoseconds, CLOCK_MONOTONIC
static size_t head = 0, tail = 0;
static uint64_t delay_ns;
static double loss;
static unsigned long long held = 0, dropped = 0, overflow = 0;

static uint64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

static int on_packet(struct nfq_q_handle* qh, struct nfgenmsg* msg, struct nfq_data* nfa,
                     void* data) {
  (void)msg;
  (void)data;
  struct nfqnl_msg_packet_hdr* ph = nfq_get_msg_packet_hdr(nfa);
  if (ph == NULL) return 0;
  uint32_t id = ntohl(ph->packet_id);
  if (loss > 0 && drand48() * 100.0 < loss) {
    ++dropped;
    return nfq_set_verdict(qh, id, NF_DROP, 0, NULL);
  }
  if ((tail + 1) % RING == head) {  // full: let it through at once rather than stall
    ++overflow;
    return nfq_set_verdict(qh, id, NF_ACCEPT, 0, NULL);
  }
  ring_id[tail] = id;
  ring_due[tail] = now_ns() + delay_ns;
  tail = (tail + 1) % RING;
  ++held;
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s QUEUE DELAY_MS LOSS_PERCENT [SEED]\n", argv[0]);
    return 2;
  }
  int queue = atoi(argv[1]);
  delay_ns = (uint64_t)(atof(argv[2]) * 1e6);
  loss = atof(argv[3]);
  srand48(argc > 4 ? atol(argv[4]) : 1);
  signal(SIGTERM, on_signal);
  signal(SIGINT, on_signal);

  struct nfq_handle* h = nfq_open();
  if (h == NULL) {
    perror("nfq_open");
    return 1;
  }
  nfq_unbind_pf(h, AF_INET);
  if (nfq_bind_pf(h, AF_INET) < 0) {
    perror("nfq_bind_pf");
    return 1;
  }
  // The queue may still be held for a moment by the delay line this one replaces.
  struct nfq_q_handle* qh = NULL;
  for (int tries = 0; qh == NULL && tries < 50; ++tries) {
    qh = nfq_create_queue(h, (uint16_t)queue, on_packet, NULL);
    if (qh == NULL) {
      struct timespec pause = {0, 100 * 1000 * 1000};
      nanosleep(&pause, NULL);
    }
  }
  if (qh == NULL) {
    perror("nfq_create_queue");
    return 1;
  }
  if (nfq_set_mode(qh, NFQNL_COPY_META, 0) < 0) {
    perror("nfq_set_mode");
    return 1;
  }
  nfq_set_queue_maxlen(qh, RING);
  int fd = nfq_fd(h);
  nfnl_rcvbufsiz(nfq_nfnlh(h), 64 * 1024 * 1024);
  int one = 1;
  setsockopt(fd, SOL_NETLINK, NETLINK_NO_ENOBUFS, &one, sizeof one);
  fprintf(stderr, "delay line: queue %d, %.1f ms each way, %.2f %% loss\n", queue,
          delay_ns / 1e6, loss);
  fflush(stderr);

  static char buffer[1 << 17];
  while (!stopping) {
    uint64_t now = now_ns();
    // Release what is due: a prefix of the ring, whose ids only grow.
    if (head != tail && ring_due[head] <= now) {
      uint32_t last = 0;
      while (head != tail && ring_due[head] <= now) {
        last = ring_id[head];
        head = (head + 1) % RING;
      }
      nfq_set_verdict_batch(qh, last, NF_ACCEPT);
    }
    struct timespec wait = {0, 50 * 1000 * 1000};
    if (head != tail) {
      uint64_t left = ring_due[head] > now ? ring_due[head] - now : 0;
      wait.tv_sec = (time_t)(left / 1000000000ull);
      wait.tv_nsec = (long)(left % 1000000000ull);
    }
    struct pollfd p = {fd, POLLIN, 0};
    int ready = ppoll(&p, 1, &wait, NULL);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      for (int k = 0; k < 256; ++k) {
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) break;
        nfq_handle_packet(h, buffer, (int)n);
      }
    }
  }
  fprintf(stderr, "delay line: %llu held, %llu dropped, %llu passed at once (ring full)\n",
          held, dropped, overflow);
  nfq_destroy_queue(qh);
  nfq_close(h);
  return 0;
}
