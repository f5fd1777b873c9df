/* Checks that output and the exit status pass through the rig unchanged. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    int code = argc > 1 ? atoi(argv[1]) : 0;
    printf("exitcode: %d\n", code);
    return code;
}
