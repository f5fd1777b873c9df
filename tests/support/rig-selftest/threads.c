/* 8 threads hammer HKCU and the file system at once; any lost write or crash fails. */
#include <windows.h>
#include <stdio.h>

#define NTHREADS 8
static volatile LONG failures;
static LONG iterations[NTHREADS];
static DWORD run_ms = 3000;

static void fail(int id, const char *what, DWORD err)
{
    fprintf(stderr, "thread %d: %s failed (%lu)\n", id, what, (unsigned long)err);
    InterlockedIncrement(&failures);
}

static DWORD WINAPI worker(LPVOID arg)
{
    int id = (int)(INT_PTR)arg;
    char key[128], path[MAX_PATH], tmp[MAX_PATH], buf[256], back[256];
    DWORD start = GetTickCount();
    snprintf(key, sizeof key, "Software\\RigSelfTest\\%lu\\T%d", (unsigned long)GetCurrentProcessId(), id);
    GetTempPathA(sizeof tmp, tmp);
    snprintf(path, sizeof path, "%srigself-%lu-%d.dat", tmp, (unsigned long)GetCurrentProcessId(), id);
    for (DWORD n = 0; GetTickCount() - start < run_ms && !failures; n++) {
        HKEY k;
        LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &k, NULL);
        if (rc) { fail(id, "RegCreateKeyExA", rc); break; }
        DWORD v = n * 31 + id, got = 0, sz = sizeof got, type = 0;
        snprintf(buf, sizeof buf, "value-%d-%lu", id, (unsigned long)n);
        if ((rc = RegSetValueExA(k, "n", 0, REG_DWORD, (BYTE *)&v, sizeof v))) fail(id, "RegSetValueExA", rc);
        if ((rc = RegSetValueExA(k, "s", 0, REG_SZ, (BYTE *)buf, (DWORD)strlen(buf) + 1))) fail(id, "RegSetValueExA(s)", rc);
        if ((rc = RegQueryValueExA(k, "n", NULL, &type, (BYTE *)&got, &sz)) || type != REG_DWORD || got != v)
            fail(id, "RegQueryValueExA", rc);
        sz = sizeof back;
        if ((rc = RegQueryValueExA(k, "s", NULL, &type, (BYTE *)back, &sz)) || type != REG_SZ || strcmp(back, buf))
            fail(id, "RegQueryValueExA(s)", rc);
        RegCloseKey(k);

        HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        if (h == INVALID_HANDLE_VALUE) { fail(id, "CreateFileA", GetLastError()); break; }
        DWORD done = 0;
        if (!WriteFile(h, buf, (DWORD)strlen(buf), &done, NULL) || done != strlen(buf)) fail(id, "WriteFile", GetLastError());
        SetFilePointer(h, 0, NULL, FILE_BEGIN);
        memset(back, 0, sizeof back);
        if (!ReadFile(h, back, sizeof back - 1, &done, NULL) || strcmp(back, buf)) fail(id, "ReadFile", GetLastError());
        CloseHandle(h);
        InterlockedIncrement(&iterations[id]);
    }
    DeleteFileA(path);
    RegDeleteKeyA(HKEY_CURRENT_USER, key);
    return 0;
}

int main(int argc, char **argv)
{
    HANDLE th[NTHREADS];
    char parent[128];
    if (argc > 1) run_ms = (DWORD)atoi(argv[1]);
    for (int i = 0; i < NTHREADS; i++) {
        th[i] = CreateThread(NULL, 0, worker, (LPVOID)(INT_PTR)i, 0, NULL);
        if (!th[i]) { fprintf(stderr, "CreateThread failed\n"); return 2; }
    }
    if (WaitForMultipleObjects(NTHREADS, th, TRUE, run_ms + 60000) != WAIT_OBJECT_0) {
        fprintf(stderr, "threads did not finish\n");
        return 3;
    }
    snprintf(parent, sizeof parent, "Software\\RigSelfTest\\%lu", (unsigned long)GetCurrentProcessId());
    RegDeleteKeyA(HKEY_CURRENT_USER, parent);
    long total = 0;
    for (int i = 0; i < NTHREADS; i++) {
        if (iterations[i] == 0) { fprintf(stderr, "thread %d made no progress\n", i); failures++; }
        total += iterations[i];
    }
    printf("threads: %ld iterations, %ld failures\n", total, (long)failures);
    return failures ? 1 : 0;
}
