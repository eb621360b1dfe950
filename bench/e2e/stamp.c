/* e2e_stamp: the program fetchwick starts in the benchmarks. It writes the wall-clock
 * time of its own start (nanoseconds since the epoch) to "stamp.txt" in the current
 * directory, through a rename so that a reader never sees half a number. */
#include <stdio.h>
#include <time.h>

int main(void) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    FILE *f = fopen("stamp.txt.part", "w");
    if (!f) return 1;
    fprintf(f, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    if (fclose(f) != 0) return 1;
    return rename("stamp.txt.part", "stamp.txt") == 0 ? 0 : 1;
}
