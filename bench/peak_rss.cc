// peak_rss COMMAND [ARG...]: runs the command with its output discarded and
// prints its peak resident set size in kilobytes. The benchmark uses it when
// GNU time is missing. Measuring from Python would not do: the high-water
// mark a child inherits at fork (or shares under vfork) survives exec, so a
// child of a 20 MB interpreter reports at least 20 MB. This launcher is small
// enough that only the command's own peak shows.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: peak_rss COMMAND [ARG...]\n");
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 2;
  }
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) {
    perror("wait4");
    return 2;
  }
  printf("%ld\n", usage.ru_maxrss);
  return 0;
}
