/* A stand-in for a runtime's launcher library, built in three variants:
 * FAKE_LAUNCH adds JLI_Launch, which prints what it was called with and
 * returns 42; FAKE_LISTS adds the list and argument-file functions, where
 * "@name" expands to "name.1" and "name.2" and "@" alone to nothing. Every
 * call is recorded in fake_jli_calls for the tests to read. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    char** elements;
    size_t size;
    size_t capacity;
} JLI_List_;

static char calls[65536];
static size_t callsLength;

static void record(const char* what, const char* value) {
    int n = snprintf(calls + callsLength, sizeof calls - callsLength, "%s %s\n", what, value ? value : "(null)");
    if (n > 0 && callsLength + (size_t)n < sizeof calls) callsLength += (size_t)n;
}

const char* fake_jli_calls(void) { return calls; }

#ifdef FAKE_LISTS
/* Lists that a caller may keep without freeing the record stay reachable here. */
static JLI_List_* made[256];
static size_t madeCount;

JLI_List_* JLI_List_new(size_t capacity) {
    JLI_List_* l = malloc(sizeof *l);
    if (madeCount < sizeof made / sizeof made[0]) made[madeCount++] = l;
    l->capacity = capacity ? capacity : 1;
    l->elements = malloc(l->capacity * sizeof(char*));
    l->size = 0;
    return l;
}

void JLI_List_add(JLI_List_* l, char* s) {
    if (l->size == l->capacity) {
        l->capacity *= 2;
        l->elements = realloc(l->elements, l->capacity * sizeof(char*));
    }
    l->elements[l->size++] = s;
}

void JLI_InitArgProcessing(unsigned char hasJavaArgs, unsigned char disableArgFile) {
    record("init", hasJavaArgs ? (disableArgFile ? "1 1" : "1 0") : (disableArgFile ? "0 1" : "0 0"));
}

char* JLI_StringDup(const char* s) { return strdup(s); }

void JLI_MemFree(void* p) { free(p); }

JLI_List_* JLI_PreprocessArg(const char* arg, unsigned char expandSourceOpt) {
    record(expandSourceOpt ? "preprocess" : "preprocess-nosource", arg);
    if (arg[0] != '@') return NULL;
    JLI_List_* l = JLI_List_new(2);
    if (arg[1]) {
        size_t n = strlen(arg) + 2;
        char* a = malloc(n);
        char* b = malloc(n);
        snprintf(a, n, "%s.1", arg + 1);
        snprintf(b, n, "%s.2", arg + 1);
        JLI_List_add(l, a);
        JLI_List_add(l, b);
    }
    return l;
}
#endif

#ifdef FAKE_LAUNCH
int JLI_Launch(int argc, char** argv, int jargc, const char** jargv, int appclassc, const char** appclassv,
               const char* fullversion, const char* dotversion, const char* pname, const char* lname, int javaargs,
               int cpwildcard, int javaw, int ergo) {
    char line[256];
    snprintf(line, sizeof line, "%d %d %p %d %p %s %s %s %s %d %d %d %d", argc, jargc, (void*)jargv, appclassc,
             (void*)appclassv, fullversion, dotversion, pname, lname, javaargs, cpwildcard, javaw, ergo);
    record("launch", line);
    printf("fake JLI_Launch %s\n", line);
    for (int i = 0; i < argc; i++) {
        record("argv", argv[i]);
        printf("fake argv[%d]=%s\n", i, argv[i]);
    }
    record("argv-end", argv[argc] ? "not null" : "null");
    fflush(stdout);
    return 42;
}
#endif
