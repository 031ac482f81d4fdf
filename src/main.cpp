// Process entry: the start code runs the program and gives its exit status.

#include "workspace/start.h"

extern char** environ;

int main() { return tolvik::workspace::start(environ); }
