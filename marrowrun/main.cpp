// marrowrun entry. Its own command line is not passed on: only the settings file
// decides what starts.
#include "marrowrun.h"

int main() { return run_marrowrun(); }
