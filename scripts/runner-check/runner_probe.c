/* The program the runner's own checks (scripts/check-runner.sh) run under
 * Wine through scripts/wine-run.sh:
 *   runner_probe ran                 says so and exits 0
 *   runner_probe write <file>...     tries to change each existing file (a
 *                                    write in place, then again after
 *                                    clearing its attributes); exit 0 when
 *                                    every write was refused, 3 otherwise
 *   runner_probe hang <folder> <tag> leaves <folder>\<tag>-<pid>.started and
 *                                    waits (at most 600 s) to be ended
 */
#include <windows.h>
#include <stdio.h>
#include <string.h>

static int TryWrite(const char* path)
{
    int pass;
    for (pass = 0; pass < 2; ++pass) {
        HANDLE h;
        DWORD written = 0;
        if (pass == 1)
            SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
        h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
        if (h == INVALID_HANDLE_VALUE) {
            printf("runner_probe: %s: open for writing refused (error %lu)\n", path, GetLastError());
            continue;
        }
        if (WriteFile(h, "damaged", 7, &written, NULL) && written == 7 && SetEndOfFile(h)) {
            CloseHandle(h);
            printf("runner_probe: %s: written\n", path);
            return 1;
        }
        printf("runner_probe: %s: write refused (error %lu)\n", path, GetLastError());
        CloseHandle(h);
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc >= 2 && strcmp(argv[1], "ran") == 0) {
        printf("runner_probe: ran\n");
        return 0;
    }
    if (argc >= 3 && strcmp(argv[1], "write") == 0) {
        int i, written = 0;
        for (i = 2; i < argc; ++i)
            written += TryWrite(argv[i]);
        return written ? 3 : 0;
    }
    if (argc >= 4 && strcmp(argv[1], "hang") == 0) {
        char mark[MAX_PATH];
        HANDLE h;
        snprintf(mark, sizeof mark, "%s\\%s-%lu.started", argv[2], argv[3], GetCurrentProcessId());
        h = CreateFileA(mark, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        if (h == INVALID_HANDLE_VALUE) {
            printf("runner_probe: cannot write %s (error %lu)\n", mark, GetLastError());
            return 2;
        }
        CloseHandle(h);
        printf("runner_probe: %s started\n", argv[3]);
        fflush(stdout);
        Sleep(600000);
        return 4;
    }
    fprintf(stderr, "usage: runner_probe ran | write <file>... | hang <folder> <tag>\n");
    return 2;
}
