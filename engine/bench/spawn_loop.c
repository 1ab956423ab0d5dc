/* The floor under a pass: one posix_spawn and one waitpid per message, and nothing else. Timed by
 * bench/peers_bench.py beside the engine's pass over the same queue, with the same antivirus
 * engine and the arguments the engine gives it (its switches, the report switch and the work
 * directory), so that the difference is the engine's own work around the one start per message.
 *
 *   engine_bench_spawn_loop -n COUNT PROGRAM [ARG...]
 *       starts PROGRAM with the ARGs COUNT times, one after the other;
 *   engine_bench_spawn_loop -f LIST PROGRAM [ARG...]
 *       starts PROGRAM once for every line of the file LIST, every ARG "{}" replaced by the line.
 *
 * The children inherit the standard streams and the environment. Exit status 0 when every child
 * was started and exited with 0; 1 at the first one that was not started or did not; 2 for a
 * wrong command line or an unreadable LIST. */
#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>

extern char** environ;

static int usage(const char* self) {
    fprintf(stderr, "usage: %s -n COUNT PROGRAM [ARG...]\n       %s -f LIST PROGRAM [ARG...]\n",
            self, self);
    return 2;
}

/* One start and its wait; 0 when the child exited with 0. */
static int start_and_wait(char* const* argv) {
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], NULL, NULL, argv, environ);
    if (rc != 0) {
        fprintf(stderr, "%s: %s\n", argv[0], strerror(rc));
        return 1;
    }
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            perror("waitpid");
            return 1;
        }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s: ended with status %#x\n", argv[0], (unsigned)status);
        return 1;
    }
    return 0;
}

static int repeat(long count, char* const* argv) {
    for (long i = 0; i < count; ++i)
        if (start_and_wait(argv) != 0) return 1;
    return 0;
}

/* `args` is the command with its "{}" arguments; `argv` the copy whose "{}" take each line. */
static int each_line(const char* list, char* const* args, char** argv, int argc) {
    FILE* in = fopen(list, "r");
    if (!in) {
        perror(list);
        return 2;
    }
    char* line = NULL;
    size_t capacity = 0;
    ssize_t length;
    int result = 0;
    while (result == 0 && (length = getline(&line, &capacity, in)) >= 0) {
        if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
        if (length == 0) continue;
        for (int i = 0; i < argc; ++i) argv[i] = strcmp(args[i], "{}") == 0 ? line : args[i];
        result = start_and_wait(argv);
    }
    if (result == 0 && ferror(in)) {
        perror(list);
        result = 2;
    }
    free(line);
    fclose(in);
    return result;
}

int main(int argc, char** argv) {
    if (argc < 4) return usage(argv[0]);
    char** command = argv + 3;
    const int command_count = argc - 3;
    if (strcmp(argv[1], "-n") == 0) {
        char* end;
        errno = 0;
        const long count = strtol(argv[2], &end, 10);
        if (errno != 0 || *end != '\0' || end == argv[2] || count < 0) return usage(argv[0]);
        return repeat(count, command);
    }
    if (strcmp(argv[1], "-f") == 0) {
        char** copy = calloc((size_t)command_count + 1, sizeof *copy);
        if (!copy) {
            perror("calloc");
            return 2;
        }
        const int result = each_line(argv[2], command, copy, command_count);
        free(copy);
        return result;
    }
    return usage(argv[0]);
}
