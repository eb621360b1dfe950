// zqpkg: makes, lists and unpacks .zqpkg package files.
#include "zqpkg_core.h"

int main(int argc, char **argv) { return zqpkg_main(argc, argv); }
