// Process entry: the start code runs the program and gives its exit status.

#include "workspace/app/start.h"

extern char** environ;

int main(int argc, char** argv) { return tolvik::workspace::start(argc, argv, environ); }
