/* Floor of sending a screen: one write() of the given number of bytes to a socketpair or
   to a pty whose other end a reader thread empties; the time from the write until the
   reader has every byte. The writer and the reader run on processors of their own, as a
   caller's side does: a reader woken on the writer's processor would wait for whatever
   the writer does next. Prints the median of the given number of runs in microseconds.
   Usage: floor_write socket|pty bytes runs */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static double NowUs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static int Compare(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

struct Reader {
  int fd;
  size_t want;
  double doneUs;
  int cpu;
};

/* The last two processors this program may use: the writer's and the reader's (-1: none). */
static void TwoCpus(int* writer, int* reader) {
  cpu_set_t set;
  *writer = *reader = -1;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && *writer < 0; --cpu)
    if (CPU_ISSET(cpu, &set)) {
      if (*reader < 0) *reader = cpu;
      else *writer = cpu;
    }
  if (*writer < 0) *reader = -1;
}

static void Pin(int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

static void* Read(void* arg) {
  struct Reader* r = arg;
  Pin(r->cpu);
  static char buf[65536];
  size_t got = 0;
  while (got < r->want) {
    ssize_t n = read(r->fd, buf, sizeof buf);
    if (n <= 0) break;
    got += (size_t)n;
  }
  r->doneUs = NowUs();
  return NULL;
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  int pty = strcmp(argv[1], "pty") == 0;
  size_t size = (size_t)atoi(argv[2]);
  int runs = atoi(argv[3]);
  if (size == 0 || size > 1 << 20 || runs < 1 || runs > 1000) return 2;
  char* data = malloc(size);
  memset(data, 'x', size);
  double times[1000];
  int writerCpu, readerCpu;
  TwoCpus(&writerCpu, &readerCpu);
  Pin(writerCpu);
  for (int i = 0; i < runs; ++i) {
    int writer, reader;
    if (pty) {
      reader = posix_openpt(O_RDWR | O_NOCTTY);
      if (reader < 0 || grantpt(reader) || unlockpt(reader)) return 1;
      writer = open(ptsname(reader), O_RDWR | O_NOCTTY);
      struct termios t;
      tcgetattr(writer, &t);
      cfmakeraw(&t);
      tcsetattr(writer, TCSANOW, &t);
    } else {
      int fds[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 1;
      writer = fds[0];
      reader = fds[1];
    }
    struct Reader r = {reader, size, 0, readerCpu};
    pthread_t thread;
    pthread_create(&thread, NULL, Read, &r);
    usleep(1000);  /* the reader sits in read() */
    double t0 = NowUs();
    for (size_t sent = 0; sent < size;) {
      ssize_t n = write(writer, data + sent, size - sent);
      if (n <= 0) return 1;
      sent += (size_t)n;
    }
    pthread_join(thread, NULL);
    times[i] = r.doneUs - t0;
    close(writer);
    close(reader);
  }
  qsort(times, (size_t)runs, sizeof times[0], Compare);
  printf("%.1f\n", times[runs / 2]);
  return 0;
}
