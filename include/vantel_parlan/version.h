/*
 * vantel_parlan: the version of these headers, for C and C++.
 *
 * The macros give the version a program was compiled against; parlan_version() (C) and
 * vantel_parlan::version() (C++) give the version of the library loaded at run time. A program
 * that reads a record field added in a later minor version checks the run-time version first.
 */
#ifndef VANTEL_PARLAN_VERSION_H
#define VANTEL_PARLAN_VERSION_H

#define PARLAN_VERSION_MAJOR 0
#define PARLAN_VERSION_MINOR 1
#define PARLAN_VERSION_PATCH 0
#define PARLAN_VERSION_STRING "0.1.0"

/* One number that grows with every release: major * 10000 + minor * 100 + patch. */
#define PARLAN_VERSION_NUMBER (PARLAN_VERSION_MAJOR * 10000 + PARLAN_VERSION_MINOR * 100 + PARLAN_VERSION_PATCH)

#endif /* VANTEL_PARLAN_VERSION_H */
