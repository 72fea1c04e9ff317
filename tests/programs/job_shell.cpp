// A stand-in for an interactive shell's job control: runs its arguments as a job in a
// process group of its own, in the foreground of the shell's terminal when it has one,
// waits for it and exits as it did. The job's group is not orphaned (its parent is in the
// same session), so the stop signals stop a job that does not ignore them, as they would
// a door started from a sysop's shell.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const bool terminal = isatty(0) != 0;
  // Handing the terminal over from a group that is not (or no longer) its foreground one.
  signal(SIGTTOU, SIG_IGN);
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    setpgid(0, 0);
    if (terminal) tcsetpgrp(0, getpid());
    signal(SIGTTOU, SIG_DFL);  // the job starts with the dispositions the shell had
    execv(argv[1], argv + 1);
    _exit(127);
  }
  setpgid(pid, pid);
  if (terminal) tcsetpgrp(0, pid);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return 2;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
