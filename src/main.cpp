#include <stdio.h>
#include <stdlib.h>

int main()
{
    // Without the explicit flush a line lost at exit (a full disk, a widowed
    // pipe with SIGPIPE ignored) would still end with status 0.
    if (puts("Ahoj svet!") == EOF || fflush(stdout) != 0) {
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
