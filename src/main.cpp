// The C header, not <cstdio>: the musl build compiles with -nostdinc++, so no
// C++ library header is there to include.
#include <stdio.h>
#include <stdlib.h>

int main()
{
    // fclose flushes and then closes, so a line lost at the flush (a full disk,
    // a broken pipe with SIGPIPE ignored) or an error that the file system
    // reports only at close ends with status 1 rather than 0.
    if (puts("Ahoj svet!") == EOF || fclose(stdout) != 0) {
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
