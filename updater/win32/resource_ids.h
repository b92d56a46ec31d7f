/* The program's pictures, compiled in by windres; read by the resource script and the code. */
#pragma once

/* The first icon is the program file's own. */
#define IDI_WAITING 101
#define IDI_BUSY 102
#define IDB_BANNER 201
/* A language's flag is the bitmap named FLAG_ and its code in capitals (flags.rc). */
