/* The anchor of the terminal throughput benchmark: a raw pseudo-terminal reader. Runs a command on
 * a new pseudo terminal (as its session's controlling terminal) and reads its output to the end in
 * reads of 64 KiB, counting bytes.
 *
 *   pty_reader COMMAND [ARG...]      prints "<bytes> <seconds>"
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s COMMAND [ARG...]\n", argv[0]);
    return 2;
  }
  const double start = now();
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return perror("pty"), 1;
  struct winsize size = {24, 100, 0, 0};
  ioctl(master, TIOCSWINSZ, &size);
  const char* name = ptsname(master);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int slave = open(name, O_RDWR);
    if (slave < 0) _exit(126);
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  static char buffer[65536];
  unsigned long long total = 0;
  for (;;) {
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) {
      total += (unsigned long long)got;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break; /* EIO once the command's side is closed */
  }
  int status = 0;
  waitpid(pid, &status, 0);
  printf("%llu %.6f\n", total, now() - start);
  return 0;
}
