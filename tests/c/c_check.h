/* What every plain-C test program shares: counted checks that report the failing line, the
 * closing summary, and the string comparisons the checks use. */
#ifndef VANTEL_PARLAN_TESTS_C_CHECK_H
#define VANTEL_PARLAN_TESTS_C_CHECK_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int passed = 0;
static int failed = 0;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (cond) {                                                                  \
            ++passed;                                                                \
        } else {                                                                     \
            ++failed;                                                                \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
        }                                                                            \
    } while (0)

static inline int starts_with(const char* text, const char* prefix) {
    return text != NULL && strncmp(text, prefix, strlen(prefix)) == 0;
}

static inline int str_eq(const char* a, const char* b) { return a != NULL && b != NULL && strcmp(a, b) == 0; }

/* The summary line and the exit status of the program. */
static inline int check_summary(void) {
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

#endif
